# Run at build time (cmake -P): checks that SOURCE is byte for byte the framework file PATCH was made
# against (its SHA-256 is SOURCE_SHA256), copies it to OUTPUT with its line ends made LF, applies
# PATCH to the copy with GNU patch (no fuzz), and fails the build when the file differs or the patch
# does not apply exactly. PATCH may name several patches, separated by "|": each is applied in turn,
# the first to the file, each later one to what the ones before made. A framework whose source has changed is noticed before anything is
# patched: a patch applies its hunks at an offset when lines moved, and a step added outside its
# context lines would be built without a word, leaving the patched code out of step with it.
# Arguments: -DSOURCE=<file> -DSOURCE_SHA256=<hex> -DPATCH=<file> -DOUTPUT=<file>
if(NOT SOURCE_SHA256)
    message(FATAL_ERROR "No SHA-256 given for ${SOURCE}: the file a patch applies to must be named by its hash")
endif()
file(SHA256 "${SOURCE}" actual_sha256)
string(TOLOWER "${SOURCE_SHA256}" expected_sha256)
if(NOT actual_sha256 STREQUAL expected_sha256)
    message(FATAL_ERROR "${SOURCE} is not the file ${PATCH} was made for (SHA-256 ${actual_sha256}, "
                        "expected ${expected_sha256}): the framework changed; review the patch against it "
                        "and update the hash")
endif()
file(READ "${SOURCE}" text)
string(REPLACE "\r" "" text "${text}")
file(WRITE "${OUTPUT}.new" "${text}")
string(REPLACE "|" ";" patches "${PATCH}")
foreach(patch_file IN LISTS patches)
    execute_process(COMMAND patch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=- "${OUTPUT}.new" "${patch_file}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        file(REMOVE "${OUTPUT}.new")
        message(FATAL_ERROR "${patch_file} does not apply to ${SOURCE}:\n${output}")
    endif()
endforeach()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
