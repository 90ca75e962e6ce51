#pragma once

// Hand-built archive bytes for the container tests: every field is written here independently of
// the program's writer, so a fault in the writer cannot hide in both. CRC-32 comes from zlib.

#include <JuceHeader.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace zorvi::project::testing
{
using Bytes = std::string;

inline void le16 (Bytes& b, std::uint32_t v)
{
    b.push_back ((char) (v & 0xFF));
    b.push_back ((char) ((v >> 8) & 0xFF));
}

inline void le32 (Bytes& b, std::uint32_t v)
{
    le16 (b, v & 0xFFFF);
    le16 (b, v >> 16);
}

inline void le64 (Bytes& b, std::uint64_t v)
{
    le32 (b, (std::uint32_t) v);
    le32 (b, (std::uint32_t) (v >> 32));
}

inline std::uint32_t zlibCrc (const Bytes& data)
{
    return (std::uint32_t) ::crc32 (0L, reinterpret_cast<const Bytef*> (data.data()), (uInt) data.size());
}

/** One member as it should appear; the optional fields bend one aspect of the profile. */
struct HandMember
{
    std::string name;
    Bytes data;
    std::uint16_t flags = 0x0800;
    std::uint16_t method = 0;
    std::optional<std::uint32_t> crc {};            // default: the data's CRC-32
    std::optional<std::uint32_t> headerSize32 {};    // both 32-bit sizes; default 0xFFFFFFFF
    std::optional<Bytes> extra {};                  // default: ZIP64 record holding the size twice
    std::uint16_t versionMadeBy = 45;
    std::uint32_t externalAttributes = 0;
};

inline Bytes zip64Extra (std::uint64_t uncompressed, std::uint64_t compressed)
{
    Bytes e;
    le16 (e, 1);
    le16 (e, 16);
    le64 (e, uncompressed);
    le64 (e, compressed);
    return e;
}

/** The archive exactly as the profile lays it out: local headers with data, central headers, the
    ZIP64 end record, its locator and the end record. */
inline Bytes buildArchive (const std::vector<HandMember>& members)
{
    Bytes out;
    std::vector<std::uint64_t> offsets;

    for (const auto& m : members)
    {
        offsets.push_back (out.size());
        const auto extra = m.extra ? *m.extra : zip64Extra (m.data.size(), m.data.size());
        le32 (out, 0x04034b50);
        le16 (out, 45);
        le16 (out, m.flags);
        le16 (out, m.method);
        le16 (out, 0);
        le16 (out, 0x0021);
        le32 (out, m.crc ? *m.crc : zlibCrc (m.data));
        le32 (out, m.headerSize32 ? *m.headerSize32 : 0xFFFFFFFFu);
        le32 (out, m.headerSize32 ? *m.headerSize32 : 0xFFFFFFFFu);
        le16 (out, (std::uint32_t) m.name.size());
        le16 (out, (std::uint32_t) extra.size());
        out += m.name;
        out += extra;
        out += m.data;
    }

    const auto centralStart = out.size();
    for (size_t i = 0; i < members.size(); ++i)
    {
        const auto& m = members[i];
        le32 (out, 0x02014b50);
        le16 (out, m.versionMadeBy);
        le16 (out, 45);
        le16 (out, m.flags);
        le16 (out, m.method);
        le16 (out, 0);
        le16 (out, 0x0021);
        le32 (out, m.crc ? *m.crc : zlibCrc (m.data));
        le32 (out, 0xFFFFFFFFu);
        le32 (out, 0xFFFFFFFFu);
        le16 (out, (std::uint32_t) m.name.size());
        le16 (out, 28);
        le16 (out, 0);
        le16 (out, 0);
        le16 (out, 0);
        le32 (out, m.externalAttributes);
        le32 (out, 0xFFFFFFFFu);
        out += m.name;
        le16 (out, 1);
        le16 (out, 24);
        le64 (out, m.data.size());
        le64 (out, m.data.size());
        le64 (out, offsets[i]);
    }
    const auto centralEnd = out.size();

    le32 (out, 0x06064b50);
    le64 (out, 44);
    le16 (out, 45);
    le16 (out, 45);
    le32 (out, 0);
    le32 (out, 0);
    le64 (out, members.size());
    le64 (out, members.size());
    le64 (out, centralEnd - centralStart);
    le64 (out, centralStart);

    le32 (out, 0x07064b50);
    le32 (out, 0);
    le64 (out, centralEnd);
    le32 (out, 1);

    le32 (out, 0x06054b50);
    le16 (out, 0);
    le16 (out, 0);
    le16 (out, 0xFFFF);
    le16 (out, 0xFFFF);
    le32 (out, 0xFFFFFFFFu);
    le32 (out, 0xFFFFFFFFu);
    le16 (out, 0);
    return out;
}

inline void writeBytes (const juce::File& file, const Bytes& bytes)
{
    // replaceWithData deletes the file for no bytes, so an empty file is created on its own.
    file.deleteFile();
    const auto written = bytes.empty() ? file.create().wasOk() : file.replaceWithData (bytes.data(), bytes.size());
    if (! written)
        throw std::runtime_error ("test could not write " + file.getFullPathName().toStdString());
}

inline Bytes readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return Bytes (static_cast<const char*> (block.getData()), block.getSize());
}

/** The member names in local-header order, walking the archive as a reader would. */
inline std::vector<std::string> localMemberNames (const Bytes& archive)
{
    auto u16 = [&] (size_t at) { return (std::uint32_t) (std::uint8_t) archive[at] | ((std::uint32_t) (std::uint8_t) archive[at + 1] << 8); };
    auto u32 = [&] (size_t at) { return u16 (at) | (u16 (at + 2) << 16); };
    auto u64 = [&] (size_t at) { return (std::uint64_t) u32 (at) | ((std::uint64_t) u32 (at + 4) << 32); };

    std::vector<std::string> names;
    size_t at = 0;
    while (at + 30 <= archive.size() && u32 (at) == 0x04034b50)
    {
        const auto nameLength = u16 (at + 26);
        const auto extraLength = u16 (at + 28);
        names.push_back (archive.substr (at + 30, nameLength));
        const auto size = u64 (at + 30 + nameLength + 4);
        at += 30 + nameLength + extraLength + size;
    }
    return names;
}

/** A private folder for one test, deleted afterwards. */
struct ScratchFolder
{
    juce::File folder;

    ScratchFolder()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("zq-project-test", "", false);
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File operator/ (const char* relative) const { return folder.getChildFile (relative); }
};

/** Every path below `root`, relative, "/"-separated, folders included, sorted. */
inline std::vector<std::string> treeBelow (const juce::File& root)
{
    std::vector<std::string> result;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        result.push_back (entry.getFile().getRelativePathFrom (root).toStdString());
    std::sort (result.begin(), result.end());
    return result;
}
} // namespace zorvi::project::testing
