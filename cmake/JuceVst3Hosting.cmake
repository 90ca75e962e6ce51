# The framework's VST3 hosting is compiled from a copy in the build tree with five changes of ours,
# cmake/JuceVst3HostingDecodedState.patch, cmake/JuceVst3HostingRealtime.patch,
# cmake/JuceVst3HostingOpenedAhead.patch, cmake/JuceVst3HostingStateOnCallingThread.patch and
# cmake/JuceVst3HostingPrepareOnCallingThread.patch, applied in that order at build time
# (cmake/PatchFile.cmake); the framework's own files under its module path are never changed. The
# hosting is compiled inside its module's one source, which includes every file of the module, so that source is copied too, with
# one line changed (cmake/JuceAudioProcessorsHostingCopy.patch): it includes the patched hosting
# beside it instead of the original. Every other file of the module is compiled as the framework
# has it, from the module's folder.
#
# Why: the hosting restores an instrument only from a state block (setStateInformation), and does
# all of it on the message thread: it turns the block into a string, parses it as XML, decodes the
# component's and the controller's base64 texts and copies them into streams before the instrument
# is called. For a sampler whose state holds its samples (tens of megabytes) that held the window
# for seconds after a project's open. The edit controller and the parameter refresh that follows
# are private to the hosting, so this cannot be done from outside. The patch adds one entry point,
# juce::setVST3StateFromDecodedBytes (declared in Source/instrument/HostedVst3State.h), which takes
# the component's and the controller's bytes decoded before (on the open's job thread) and makes
# the same calls as setStateInformation, in the same order, with the same handling of their
# outcomes, through streams that read the bytes in place and answer as the hosting's own streams
# would. setStateInformation itself is unchanged.
#
# Why the second: the audio thread took the framework's locks in every block it rendered an
# instrument. Every process call of an instance fills and reads its two MIDI event lists, each an
# Array guarded by a CriticalSection that every call of the list takes (the framework's
# MidiEventList, in juce_VST3Common.h, which the VST3 wrapper of the plug-ins built here shares and
# so is left as it is): five locks a block with no MIDI and three more per event, and the array
# grew (allocated) when a block brought more events than any before. A list is touched only during
# the process call, by the thread making it, so the patch gives the instance lists of its own
# without the lock, with room made for the most events the framework's conversion puts in one list;
# and since the conversion makes each message a MidiMessage first, which keeps a SysEx of more than
# eight bytes on the heap, a SysEx is handed over as its bytes in the block's buffer (the messages
# between go through the conversion as before).
# A parameter change a block reports (and a change of the bypass) asked the message manager whether
# it ran on the message thread, which takes the manager's lock (every thread's check takes it); the
# patch keeps the message thread's id when the instance starts and compares with it. And a MIDI
# controller the plug-in maps to a parameter told that parameter's listeners on the audio thread,
# under their locks; the patch sets the parameter at once and tells its listeners from the message
# thread (the instance's own 60 Hz timer for its parameters), a moment later.
#
# Why the third: the program opens an instrument's library ahead, on a thread of its own
# (Source/instrument/InstrumentLibraryOpen.h), so that a drive that stops answering holds that
# thread and not the window. The hosting's creation of the instance, on the message thread, still
# looked at the drive before it opened the library: it asked whether the bundle exists (once to find
# the format, once more in the creation) and made the bundle's folder the current folder and back.
# The patch adds juce::setVST3BundleOpenedAhead (declared in Source/instrument/HostedVst3State.h):
# for a bundle the program named there, the hosting skips those looks and that change of folder.
#
# Why the fourth: the hosting asks an instance for its state only under the message manager's lock
# (getStateInformation), which a call from another thread takes by holding the message thread
# until the call returns: an instrument that never returned from its getState held the window for
# ever, from whichever thread it was asked. A save asks it on a thread of its own, within a bound
# (VirtualInstrumentHost::askInstrumentState). The patch adds juce::getVST3StateOnCallingThread
# (declared in Source/instrument/HostedVst3State.h): the same state, asked on the calling thread
# without that lock; the parameter changes still waiting for the controller are left to the
# instance's own delivery on the message thread.
#
# Why the fifth: the hosting prepares an instance only under the message manager's lock
# (prepareToPlay), which a call from another thread takes by holding the message thread until the
# call returns. Key detection switches the instrument to offline processing on its own task, so
# that an instrument whose prepare hangs or takes seconds holds that task and not the window
# (VirtualInstrumentHost::beginOfflineRender). The patch adds juce::prepareVST3OnCallingThread
# (declared in Source/instrument/HostedVst3State.h): the same prepare, made on the calling thread
# without that lock. The slot's lock keeps the program's own calls into the instance apart from it.
get_target_property(zq_processors_modules juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
set(zq_processors_module "${zq_processors_modules}/juce_audio_processors")
set(zq_hosting_dir "${CMAKE_BINARY_DIR}/juce-vst3-hosting")
set(zq_unity_source "${zq_processors_module}/juce_audio_processors.cpp")
set(zq_unity_patch "${CMAKE_CURRENT_LIST_DIR}/JuceAudioProcessorsHostingCopy.patch")
set(zq_unity_copy "${zq_hosting_dir}/juce_audio_processors.cpp")
set(zq_hosting_source "${zq_processors_module}/format_types/juce_VST3PluginFormat.cpp")
set(zq_hosting_patches "${CMAKE_CURRENT_LIST_DIR}/JuceVst3HostingDecodedState.patch" "${CMAKE_CURRENT_LIST_DIR}/JuceVst3HostingRealtime.patch"
                       "${CMAKE_CURRENT_LIST_DIR}/JuceVst3HostingOpenedAhead.patch"
                       "${CMAKE_CURRENT_LIST_DIR}/JuceVst3HostingStateOnCallingThread.patch"
                       "${CMAKE_CURRENT_LIST_DIR}/JuceVst3HostingPrepareOnCallingThread.patch")
string(REPLACE ";" "|" zq_hosting_patch "${zq_hosting_patches}")
set(zq_hosting_copy "${zq_hosting_dir}/juce_VST3PluginFormat.cpp")
# The framework files the patches were made for (JUCE 7.0.5 as Debian ships it): the build stops
# when either differs (cmake/PatchFile.cmake).
set(zq_unity_sha256 "8f3f541c570d5851eb03e0e5bd82569aefd2d94a72e44416f691b7aeb0ce409f")
set(zq_hosting_sha256 "13b7c35dcc6ac2f533110b552642118859a71d161235017d4e71c5fa275c6de4")

add_custom_command(OUTPUT "${zq_unity_copy}" "${zq_hosting_copy}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${zq_hosting_dir}"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${zq_hosting_source}" "-DSOURCE_SHA256=${zq_hosting_sha256}" "-DPATCH=${zq_hosting_patch}" "-DOUTPUT=${zq_hosting_copy}"
            -P "${CMAKE_CURRENT_LIST_DIR}/PatchFile.cmake"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${zq_unity_source}" "-DSOURCE_SHA256=${zq_unity_sha256}" "-DPATCH=${zq_unity_patch}" "-DOUTPUT=${zq_unity_copy}"
            -P "${CMAKE_CURRENT_LIST_DIR}/PatchFile.cmake"
    DEPENDS "${zq_hosting_source}" ${zq_hosting_patches} "${zq_unity_source}" "${zq_unity_patch}"
            "${CMAKE_CURRENT_LIST_DIR}/PatchFile.cmake"
    COMMENT "Patching the framework's VST3 hosting (cmake/JuceVst3Hosting*.patch)"
    VERBATIM)
add_custom_target(zq_juce_vst3_hosting DEPENDS "${zq_unity_copy}" "${zq_hosting_copy}")

# The program's library compiles the copy of the module's source in place of the original, which
# it leaves out (a source's properties hold in the folder that sets them, so the test instrument,
# built in tests/, keeps the original; it hosts nothing). The copy's includes relative to the
# module's folder ("processors/...", and in the hosting copy "format_types/...") are found from that
# folder, which only the copy is given.
set_source_files_properties("${zq_unity_source}" PROPERTIES HEADER_FILE_ONLY TRUE)
target_sources(ZorviQuendal PRIVATE "${zq_unity_copy}")
set_source_files_properties("${zq_unity_copy}" PROPERTIES INCLUDE_DIRECTORIES "${zq_processors_module}")
add_dependencies(ZorviQuendal zq_juce_vst3_hosting)
