/*
 * Locates the wrapping key file and reads the key and its identifier out of it. The path found
 * from the preferences goes to the loader, which opens the file once, checks the open descriptor,
 * reads the text into a stack buffer and has it parsed. The parser may leave a partly filled key
 * behind when it refuses the text, so the loader clears it before throwing.
 */
#include "export/qli/QliKeyFile.h"

#include "ui/toolkit/UiPreferences.h"

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrin::qli
{
namespace
{
constexpr std::size_t maxKeyFileBytes = 4096;

int hexValue (unsigned char character) noexcept
{
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    return -1;
}

bool isSpace (unsigned char character) noexcept
{
    return character == ' ' || character == '\t' || character == '\r' || character == '\n';
}

// The next run of non-space bytes: [begin, end) of text.
bool nextField (const unsigned char* text, std::size_t size, std::size_t& position, std::size_t& begin, std::size_t& end)
{
    while (position < size && isSpace (text[position]))
        ++position;
    if (position == size)
        return false;
    begin = position;
    while (position < size && ! isSpace (text[position]))
        ++position;
    end = position;
    return true;
}

bool parseKeyText (const unsigned char* text, std::size_t size, Key& key, std::uint32_t& keyId)
{
    std::size_t position = 0, begin = 0, end = 0;

    if (! nextField (text, size, position, begin, end) || end - begin != 8)
        return false;
    std::uint32_t identifier = 0;
    for (std::size_t k = begin; k < end; ++k)
    {
        const int digit = hexValue (text[k]);
        if (digit < 0)
            return false;
        identifier = (identifier << 4) | static_cast<std::uint32_t> (digit);
    }

    if (! nextField (text, size, position, begin, end) || end - begin != 2 * key.bytes.size())
        return false;
    // Two digits make one byte: 3f gives (3 << 4) | 15 = 63.
    for (std::size_t k = 0; k < key.bytes.size(); ++k)
    {
        const int high = hexValue (text[begin + 2 * k]);
        const int low = hexValue (text[begin + 2 * k + 1]);
        if (high < 0 || low < 0)
            return false;
        key.bytes[k] = static_cast<std::uint8_t> ((high << 4) | low);
    }

    // White space after the key, such as a final newline, is skipped; a third field is refused.
    std::size_t extraBegin = 0, extraEnd = 0;
    if (nextField (text, size, position, extraBegin, extraEnd) || identifier == 0)
        return false;
    keyId = identifier;
    return true;
}
} // namespace

std::string getWrappingKeyFilePath()
{
    juce::String configured;
    zorvi::ui::readUiPreferences ([&configured] (juce::PropertySet& properties)
    {
        configured = properties.getValue (wrappingKeyFileSetting);
    });

    if (configured.isEmpty())
        return zorvi::ui::getUiPreferencesFile().getParentDirectory().getChildFile (defaultWrappingKeyFileName)
            .getFullPathName().toStdString();
    // A relative path would depend on the process's working directory, so it is answered with the
    // empty string.
    if (! juce::File::isAbsolutePath (configured))
        return {};
    return configured.toStdString();
}

void loadWrappingKey (const std::string& path, Key& key, std::uint32_t& keyId)
{
    key.wipe();
    keyId = 0;
    if (path.empty() || path.front() != '/')
        fail (ErrorCode::KeyUninitialized, "Invalid QLI key file");

    // O_NONBLOCK: a named pipe (or a device) in the key file's place must not hold the export until
    // something writes to it; the descriptor is refused below unless it is a regular file.
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
    {
        if (errno == ENOENT)
            fail (ErrorCode::KeyUninitialized, "QLI wrapping key is uninitialized");
        fail (ErrorCode::IoFailure, "Cannot read QLI key file");
    }

    // Checked on the open descriptor, so the file inspected is the file read.
    struct stat status {};
    // fail throws, so each of these checks closes the descriptor before calling it; otherwise it
    // would stay open.
    if (::fstat (descriptor, &status) != 0)
    {
        ::close (descriptor);
        fail (ErrorCode::IoFailure, "Cannot read QLI key file");
    }
    if (! S_ISREG (status.st_mode))
    {
        ::close (descriptor);
        fail (ErrorCode::KeyUninitialized, "Invalid QLI key file");
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    {
        ::close (descriptor);
        fail (ErrorCode::KeyUninitialized, "QLI key file must be readable only by its owner");
    }

    // One byte longer than the limit, so that a file of 4,097 bytes or more shows itself by size
    // exceeding 4,096 instead of being cut to an acceptable length.
    unsigned char text[maxKeyFileBytes + 1];
    std::size_t size = 0;
    bool readFailed = false;
    // read may return less than asked, so it is repeated until end of file, an error or a full
    // buffer; a call interrupted by a signal is retried.
    while (size < sizeof (text))
    {
        const auto count = ::read (descriptor, text + size, sizeof (text) - size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            readFailed = true;
        if (count <= 0)
            break;
        size += static_cast<std::size_t> (count);
    }
    ::close (descriptor);

    // The outcome is held in flags so that the buffer is wiped before either throw below.
    const bool parsed = ! readFailed && size <= maxKeyFileBytes && parseKeyText (text, size, key, keyId);
    sodium_memzero (text, sizeof (text));

    if (readFailed)
        fail (ErrorCode::IoFailure, "Cannot read QLI key file");
    if (! parsed)
    {
        key.wipe();
        keyId = 0;
        fail (ErrorCode::KeyUninitialized, "Invalid QLI key file");
    }
    // A key of 64 zero digits parses like any other, so it is caught here; the bytes are already
    // zero and only the identifier needs clearing.
    if (! key.isInitialised())
    {
        keyId = 0;
        fail (ErrorCode::KeyUninitialized, "QLI wrapping key is uninitialized");
    }
}
} // namespace tovrin::qli
