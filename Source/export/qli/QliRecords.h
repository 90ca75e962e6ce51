#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Records of the encrypted instrument file for the companion player: the instrument the export fills,
// the bounds it passes, the wrapping key and the writer's exception. Plain data with no JUCE types,
// so the format and the writer are used and tested without a processor.
namespace tovrin::qli
{
/** Frames per encrypted audio block; the last block of a cell is shorter. */
inline constexpr std::uint32_t framesPerBlock = 16384;
/** Bytes of the fixed file header. */
inline constexpr std::size_t headerSize = 160;
/** Bytes of one Poly1305 tag. */
inline constexpr std::size_t tagSize = 16;
/** Largest metadata block in bytes. */
inline constexpr std::size_t maxMetadataBytes = 65536;
/** Largest texts in bytes. */
inline constexpr std::size_t maxTextBytes = 1024;

using Identity = std::array<std::uint8_t, 16>;

/** One sample of the matrix. Cells are stored column-major: cell i has column i / rows, row i % rows. */
struct Cell
{
    std::uint8_t column = 0;
    std::uint8_t row = 0;
    std::uint64_t frameCount = 0;
    /** A frame position inside the sample, below frameCount; the export writes 0. */
    std::uint64_t markerFrame = 0;
};

/** One microphone of a multi-microphone file, with the mix defaults the player starts from. */
struct Microphone
{
    std::string name;
    std::uint8_t channels = 1;
    /** Thousandths of a dB, -96,000..24,000. */
    std::int32_t gainMilliDb = 0;
    /** Second mix parameter, -1,000,000..1,000,000; the export writes 0. */
    std::int32_t pan = 0;
    bool polarityInverted = false;
    bool muted = false;
};

/** One instrument file. Empty microphones: a single-mix file (QLI); 1..10 microphones: a
    multi-microphone file (QLM), whose frames hold the microphones' channels in microphone order. */
struct Instrument
{
    Identity primaryId {};
    Identity secondaryId {};
    std::string name;
    std::string secondaryName;
    std::string extraText;
    std::uint32_t sampleRate = 48000;
    std::uint8_t channels = 2;
    std::uint8_t columns = 1;
    std::uint8_t rows = 1;
    /** One upper MIDI velocity bound per column, strictly rising, the last 127. */
    std::vector<std::uint8_t> velocityZones { 127 };
    std::vector<Cell> cells;
    std::vector<Microphone> microphones;
    /** Shared attenuation applied to the stored PCM, in millionths of a dB; QLM metadata only. */
    std::uint32_t pcmGain = 0;

    bool isMultiMicrophone() const noexcept { return ! microphones.empty(); }
};

/** Bounds the caller imposes on one file. */
struct Limits
{
    std::uint64_t maxFileBytes = 2147483648ull;
    /** Largest sum over all cells of 4 x channels x frameCount. */
    std::uint64_t maxDecodedBytes = 1073741824ull;
    /** A cell may hold at most maxSampleSeconds x sampleRate frames. */
    std::uint32_t maxSampleSeconds = 600;
};

/** 32 bytes of key material; all zero means uninitialised. The destructor wipes the bytes, so a Key
    lives on the stack of the call that needs it and is never copied into long-lived storage. */
struct Key
{
    std::array<std::uint8_t, 32> bytes {};

    Key() = default;
    ~Key();
    Key (const Key&) = delete;
    Key& operator= (const Key&) = delete;

    bool isInitialised() const noexcept;
    /** Overwrites the bytes with zero (not removable by the optimiser). */
    void wipe() noexcept;
};

/** The failure kinds of the writer; 1 and 2 are not produced. */
enum class ErrorCode : int
{
    InvalidInput = 0,
    KeyUninitialized = 3,
    LimitExceeded = 4,
    Cancelled = 5,
    IoFailure = 6,
    TargetExists = 7
};

/** Every failure of the format checks and the writer; the user message is what(). */
class Error : public std::runtime_error
{
public:
    Error (ErrorCode errorCode, const std::string& message) : std::runtime_error (message), code (errorCode) {}

    ErrorCode code;
};

/** Throws Error (code, message). */
[[noreturn]] void fail (ErrorCode code, const std::string& message);

/** Fills frameCount x channels frame-interleaved signed 24-bit values (in int32) for the block of
    the cell at cellIndex that starts at startFrame. Called on the writer's thread, block by block in
    writing order; may throw, and the exception reaches the writer's caller after its clean-up. */
using AudioSource = std::function<void (std::size_t cellIndex, std::uint64_t startFrame, std::uint32_t frameCount, std::int32_t* samples)>;

/** Returns true to stop the write. */
using CancelCheck = std::function<bool()>;

/** The text rule: at most 1024 bytes of strict UTF-8 with no control characters (below U+0020,
    U+007F..U+009F), no surrogates and no U+FFFD. The empty text passes. */
bool validText (const std::string& text);

/** Checks the record and the limits in the writer's order; throws Error with the first failure. */
void validateInstrument (const Instrument& instrument, const Limits& limits);

/** The plaintext metadata block of a validated record (QLIM or QLMM). Throws LimitExceeded when it
    is longer than 65,536 bytes. */
std::vector<std::uint8_t> serialiseMetadata (const Instrument& instrument);

/** The total file size for a validated record and its metadata length: header, metadata and tag,
    3 bytes per sample, one tag per audio block. Throws LimitExceeded on overflow or above
    limits.maxFileBytes. */
std::uint64_t computeFileSize (const Instrument& instrument, std::uint64_t metadataLength, const Limits& limits);
} // namespace tovrin::qli
