# The framework's VST3 wrapper is compiled from a copy in the build tree with two changes of ours to
# how it reads the state a host hands it, cmake/JuceVst3WrapperStateSize.patch, applied at build time (cmake/PatchFile.cmake); the
# framework's own files under its module path are never changed. Every VST3 plug-in of the build
# (the program's and the test instrument) is compiled from the copy.
#
# Why: when a host hands the plug-in its state through a stream that reports its size, the wrapper
# copies exactly that many bytes and then cuts its own private section off the end, by the size the
# section's trailer claims, without checking that claim against the stream's length. A session
# file whose trailer claims more than the stream holds makes the size wrap round, and the plug-in is
# handed more bytes than exist: a state without the zero byte that ends its text was read past its
# end, and a host whose buffer ended at an unmapped page ended. The patch cuts the section off only
# when the claimed size fits in the stream; otherwise the whole stream goes to the plug-in as its
# state, which the plug-in refuses as it refuses any malformed one. And a host whose stream reports
# its size but hands the bytes over a piece at a time (a read returns fewer bytes than asked for) had
# every piece written over the start of the wrapper's block, the rest of it left unset, and a valid
# state refused while the call reported success: the patch reads each piece after the last.

get_target_property(zq_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(zq_wrapper_source "${zq_juce_modules}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set(zq_wrapper_patch "${CMAKE_CURRENT_LIST_DIR}/JuceVst3WrapperStateSize.patch")
set(zq_wrapper_copy "${CMAKE_BINARY_DIR}/juce-vst3-wrapper/juce_VST3_Wrapper.cpp")
# The framework file the patch was made for (JUCE 7.0.5 as Debian ships it): the build stops when it
# differs (cmake/PatchFile.cmake).
set(zq_wrapper_sha256 "394b2e7f715833b8400e08b500cc1ccaf41dc1e780ab72c00e100a2c18fb4fc9")

add_custom_command(OUTPUT "${zq_wrapper_copy}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/juce-vst3-wrapper"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${zq_wrapper_source}" "-DSOURCE_SHA256=${zq_wrapper_sha256}" "-DPATCH=${zq_wrapper_patch}" "-DOUTPUT=${zq_wrapper_copy}"
            -P "${CMAKE_CURRENT_LIST_DIR}/PatchFile.cmake"
    DEPENDS "${zq_wrapper_source}" "${zq_wrapper_patch}" "${CMAKE_CURRENT_LIST_DIR}/PatchFile.cmake"
    COMMENT "Patching the framework's VST3 wrapper (cmake/JuceVst3WrapperStateSize.patch)"
    VERBATIM)
add_custom_target(zq_juce_vst3_wrapper DEPENDS "${zq_wrapper_copy}")

# The copy takes the place of the wrapper's one source, which does nothing but include the wrapper.
# Its includes relative to the wrapper's folder ("../utility/...") are found from that folder.
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${zq_wrapper_copy}")
target_include_directories(juce_audio_plugin_client_VST3 INTERFACE "${zq_juce_modules}/juce_audio_plugin_client/VST3")
add_dependencies(juce_audio_plugin_client_VST3 zq_juce_vst3_wrapper)
