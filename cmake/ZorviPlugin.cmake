# The application. juce_add_plugin makes "ZorviQuendal" the shared-code static library: it holds the
# JUCE modules and every source of the program, compiled once; the Standalone and VST3 wrappers, the
# tests and the benchmarks all link it.

juce_add_plugin(ZorviQuendal
    PRODUCT_NAME "Zorvi Quendal"
    COMPANY_NAME "TOVRIN Sound"
    BUNDLE_ID "com.tovrinsound.zorviquendal"
    PLUGIN_MANUFACTURER_CODE Tvrn
    PLUGIN_CODE Zqnd
    FORMATS Standalone VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Tools)

juce_generate_juce_header(ZorviQuendal)
include(${CMAKE_CURRENT_LIST_DIR}/ZorviResources.cmake)

file(GLOB_RECURSE ZQ_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/Source/*.cpp"
    "${PROJECT_SOURCE_DIR}/Source/*.h")
# The program's own thread creation (every thread with a signal stack) belongs to the standalone
# program and the tests of it only, never to the plug-in form: see the file.
set(ZQ_THREAD_SIGNAL_STACKS "${PROJECT_SOURCE_DIR}/Source/app/ThreadSignalStacks.cpp")
list(REMOVE_ITEM ZQ_SOURCES "${ZQ_THREAD_SIGNAL_STACKS}")
target_sources(ZorviQuendal PRIVATE ${ZQ_SOURCES})
target_sources(ZorviQuendal_Standalone PRIVATE "${ZQ_THREAD_SIGNAL_STACKS}")
target_include_directories(ZorviQuendal PUBLIC "${PROJECT_SOURCE_DIR}/Source")

target_compile_definitions(ZorviQuendal
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        # JACK devices are the program's own (Source/app/JackAudioDevice.cpp, on libjack itself).
        JUCE_JACK=0
        JUCE_ALSA=1
        # MPEG audio is decoded by libmpg123 (Source/audiofile), never by the framework's own decoder.
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        # The application object is the program's own (Source/app/StandaloneApp.cpp).
        JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

target_link_libraries(ZorviQuendal
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        PkgConfig::ZQ_CODECS
        PkgConfig::ZQ_SODIUM
        PkgConfig::ZQ_JACK
        PkgConfig::ZQ_EXPAT
        juce::juce_recommended_config_flags)

# Warnings are errors in our own sources only; JUCE's module sources keep their own level.
set(ZQ_WARNING_FLAGS -Wall -Wextra -Werror -Wno-unused-parameter)
if(ZQ_SANITIZE)
    # The sanitizers' instrumentation makes GCC 12 report uninitialised reads inside libstdc++'s
    # own headers (std::regex, std::function) that are not there in the normal build.
    list(APPEND ZQ_WARNING_FLAGS -Wno-maybe-uninitialized)
endif()
set_source_files_properties(${ZQ_SOURCES} "${ZQ_THREAD_SIGNAL_STACKS}" PROPERTIES COMPILE_OPTIONS "${ZQ_WARNING_FLAGS}")

# Test programs and benchmarks compile against the same JUCE configuration as the program and link
# the shared-code library, so no JUCE module is compiled twice.
function(zq_use_shared_code target)
    target_link_libraries(${target} PRIVATE ZorviQuendal)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:ZorviQuendal,COMPILE_DEFINITIONS>)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:ZorviQuendal,INCLUDE_DIRECTORIES>)
    target_compile_options(${target} PRIVATE ${ZQ_WARNING_FLAGS})
endfunction()

# The VST3 wrapper is compiled from a patched copy in the build tree (see the file for why).
include(${CMAKE_CURRENT_LIST_DIR}/JuceVst3Wrapper.cmake)
# So is the VST3 hosting, with the module's source that includes it (see the file for why).
include(${CMAKE_CURRENT_LIST_DIR}/JuceVst3Hosting.cmake)
