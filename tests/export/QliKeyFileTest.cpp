// The wrapping key read from the key file, the setting that names it, and the processor's entry that
// uses it.

#include "QliTestSupport.h"

#include "engine/PluginProcessor.h"
#include "export/qli/QliKeyFile.h"
#include "ui/toolkit/UiPreferences.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovrin::qli;
using namespace zorvi::test::qli;

namespace
{
Error expectKeyError (const std::string& path)
{
    Key key;
    std::uint32_t keyId = 99;
    try
    {
        loadWrappingKey (path, key, keyId);
    }
    catch (const Error& error)
    {
        EXPECT_FALSE (key.isInitialised());
        EXPECT_EQ (keyId, 0u);
        return error;
    }
    ADD_FAILURE() << "key accepted";
    return Error (ErrorCode::InvalidInput, "<none>");
}
} // namespace

// Catches a key or identifier parsed in the wrong byte order or case, or surrounding white space
// refused.
TEST (QliKeyFile, ReadsIdentifierAndKeyFromHexText)
{
    TemporaryFolder folder;
    TestKey expected;
    const auto path = folder.path ("key.hex");
    writeKeyFile (path, "\n  0000BEEF\r\n" + toHex (expected.bytes.data(), 32) + "  \n");

    Key key;
    std::uint32_t keyId = 0;
    loadWrappingKey (path, key, keyId);
    EXPECT_EQ (keyId, 0xbeefu);
    EXPECT_EQ (key.bytes, expected.bytes);
}

// Catches malformed key files accepted (a short key padded with zeros, extra fields ignored, a zero
// identifier taken as configured).
TEST (QliKeyFile, MalformedTextIsRefused)
{
    TemporaryFolder folder;
    const std::string key64 (64, 'a');
    const std::string texts[] = {
        "",
        "0000beef",
        "beef " + key64,
        "0000beef " + key64.substr (1),
        "0000beef " + key64 + "a",
        "0000beeg " + key64,
        "0000beef " + key64.substr (2) + "zz",
        "0000beef " + key64 + " extra",
        "00000000 " + key64,
        "0000beef," + key64,
        "0000beef " + key64 + std::string (5000, ' '),
    };
    const auto path = folder.path ("key.hex");
    for (const auto& text : texts)
    {
        writeKeyFile (path, text);
        const auto error = expectKeyError (path);
        EXPECT_EQ (error.code, ErrorCode::KeyUninitialized) << text.substr (0, 80);
        EXPECT_STREQ (error.what(), "Invalid QLI key file") << text.substr (0, 80);
    }
}

// Catches a key file that group or others may read being used, which would leak the key.
TEST (QliKeyFile, GroupOrOtherPermissionsAreRefused)
{
    TemporaryFolder folder;
    TestKey expected;
    const auto path = folder.path ("key.hex");
    for (const mode_t mode : { 0640, 0604, 0620, 0601, 0700 | 0010 })
    {
        writeKeyFile (path, "00000001 " + toHex (expected.bytes.data(), 32), mode);
        const auto error = expectKeyError (path);
        EXPECT_EQ (error.code, ErrorCode::KeyUninitialized) << std::oct << mode;
        EXPECT_STREQ (error.what(), "QLI key file must be readable only by its owner");
    }
    writeKeyFile (path, "00000001 " + toHex (expected.bytes.data(), 32), 0400);
    Key key;
    std::uint32_t keyId = 0;
    EXPECT_NO_THROW (loadWrappingKey (path, key, keyId));
}

// Catches a missing or all-zero key treated as a key, or the wrong error text for it.
TEST (QliKeyFile, MissingOrZeroKeyIsUninitialised)
{
    TemporaryFolder folder;
    const auto zeroPath = folder.path ("zero.hex");
    writeKeyFile (zeroPath, "00000001 " + std::string (64, '0'));

    for (const auto& path : { folder.path ("absent.hex"), zeroPath })
    {
        const auto error = expectKeyError (path);
        EXPECT_EQ (error.code, ErrorCode::KeyUninitialized);
        EXPECT_STREQ (error.what(), "QLI wrapping key is uninitialized");
    }
}

// Catches a folder or a relative path taken as a key file, and a named pipe in the key file's place
// that the export waits on for ever (opened for reading, it blocks until something writes to it).
TEST (QliKeyFile, NonFilesAndRelativePathsAreRefused)
{
    TemporaryFolder folder;
    const auto pipe = folder.path ("pipe.hex");
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    for (const auto& path : { folder.folder.getFullPathName().toStdString(), std::string ("key.hex"), std::string(), pipe })
    {
        const auto error = expectKeyError (path);
        EXPECT_STREQ (error.what(), "Invalid QLI key file") << path;
    }
}

// Catches the key file looked up anywhere but the setting or, without one, the program's own
// configuration folder.
TEST (QliKeyFile, SettingNamesTheFileWithADefaultInTheConfigurationFolder)
{
    const auto defaultPath = zorvi::ui::getUserApplicationSupportFolder()
                                 .getChildFile ("TOVRIN Sound/Zorvi Quendal/QliWrappingKey.hex").getFullPathName().toStdString();
    EXPECT_EQ (getWrappingKeyFilePath(), defaultPath);
    {
        ScopedKeyFileSetting setting ("/some/where/my.key");
        EXPECT_EQ (getWrappingKeyFilePath(), "/some/where/my.key");
    }
    {
        ScopedKeyFileSetting setting ("relative/my.key");
        EXPECT_EQ (getWrappingKeyFilePath(), "");
    }
    EXPECT_EQ (getWrappingKeyFilePath(), defaultPath);
}

// Catches the processor's entry using anything but the configured key, or failing with another
// error than the uninitialised key when none is configured.
TEST (QliKeyFile, ProcessorEntryWritesWithTheConfiguredKey)
{
    TemporaryFolder folder;
    const auto keyPath = folder.path ("wrap.hex");
    ScopedKeyFileSetting setting (keyPath);
    ZorviQuendalAudioProcessor processor;
    const auto instrument = makeInstrument (1, 1, 100, 1);
    const auto target = folder.folder.getChildFile ("Out.qli");

    try
    {
        processor.writeQliInstrument (target, instrument, makeTestSource (1), false, Limits {}, {});
        FAIL() << "written without a key";
    }
    catch (const Error& error)
    {
        EXPECT_EQ (error.code, ErrorCode::KeyUninitialized);
        EXPECT_STREQ (error.what(), "QLI wrapping key is uninitialized");
    }
    EXPECT_FALSE (target.exists());

    TestKey key;
    writeKeyFile (keyPath, "0000002a " + toHex (key.bytes.data(), 32) + "\n");
    processor.writeQliInstrument (target, instrument, makeTestSource (1), false, Limits {}, {});
    const auto decoded = decodeFile (readFileBytes (target.getFullPathName().toStdString()), key.bytes);
    EXPECT_EQ (decoded.cellSamples[0][99], testSample (0, 99, 0));
}
