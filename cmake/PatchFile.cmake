# Run at build time (cmake -P): copies SOURCE to OUTPUT with its line ends made LF, applies PATCH
# to the copy with GNU patch (no fuzz), and fails the build when the patch does not apply exactly,
# so that a framework whose source has changed is noticed rather than built unpatched.
# Arguments: -DSOURCE=<file> -DPATCH=<file> -DOUTPUT=<file>
file(READ "${SOURCE}" text)
string(REPLACE "\r" "" text "${text}")
file(WRITE "${OUTPUT}.new" "${text}")
execute_process(COMMAND patch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=- "${OUTPUT}.new" "${PATCH}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.new")
    message(FATAL_ERROR "${PATCH} does not apply to ${SOURCE}:\n${output}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
