#pragma once

#include <JuceHeader.h>

#include "export/qli/QliRecords.h"

// Where the instrument files' wrapping key comes from. No key is built into the program: the 32-byte
// wrapping key and its key identifier are read at run time from a key file that only its owner may
// read, named by a setting of the user-preferences file.
//
// Key file: hex text, two fields separated by white space: the key identifier as 8 hexadecimal digits
// (non-zero), then the 32 key bytes as 64 hexadecimal digits, in order. Upper or lower case; nothing
// else. Its permission bits must grant nothing to group or others (for example mode 0600).
namespace tovrin::qli
{
/** The user-preferences key that names the key file (an absolute path). */
inline constexpr const char* wrappingKeyFileSetting = "qliWrappingKeyFile";
/** The key file's name in the program's configuration folder, used when the setting is empty. */
inline constexpr const char* defaultWrappingKeyFileName = "QliWrappingKey.hex";

/** The key file the setting names, else the default file beside the user-preferences file.
    Any thread (reads the preferences under their lock). A setting that is not an absolute path
    gives an empty string, which loadWrappingKey refuses. */
std::string getWrappingKeyFilePath();

/** Reads the key file into key and keyId. Throws Error and leaves key all zero when:
    - the file does not exist: KeyUninitialized "QLI wrapping key is uninitialized";
    - the key in it is all zero: the same;
    - group or others have any permission on it: KeyUninitialized
      "QLI key file must be readable only by its owner";
    - it cannot be opened or read: IoFailure "Cannot read QLI key file";
    - it is not a regular file, the setting is not an absolute path, or the text is not the form
      above or holds a zero key identifier: KeyUninitialized "Invalid QLI key file".
    Every copy of the key text is wiped before returning. Any thread. */
void loadWrappingKey (const std::string& path, Key& key, std::uint32_t& keyId);
} // namespace tovrin::qli
