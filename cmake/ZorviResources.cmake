# The embedded resources: the program's own artwork from Resources/ and the Inter typefaces of the
# system's fonts-inter package, compiled into the BinaryData table that the interface looks up by name.
# The order of the files fixes the order of the table; the typefaces are embedded under the .ttf names
# the interface asks for, whatever the package's file extension.

set(ZQ_INTER_FONT_DIR "/usr/share/fonts/opentype/inter" CACHE PATH "Folder holding Inter-Regular.otf and Inter-Bold.otf")
set(ZQ_RESOURCE_STAGING "${CMAKE_CURRENT_BINARY_DIR}/zq_resources")
configure_file("${ZQ_INTER_FONT_DIR}/Inter-Regular.otf" "${ZQ_RESOURCE_STAGING}/Inter-Regular.ttf" COPYONLY)
configure_file("${ZQ_INTER_FONT_DIR}/Inter-Bold.otf" "${ZQ_RESOURCE_STAGING}/Inter-Bold.ttf" COPYONLY)

juce_add_binary_data(ZorviQuendalResources
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES
        "${PROJECT_SOURCE_DIR}/Resources/zorvi-quendal.svg"
        "${PROJECT_SOURCE_DIR}/Resources/zorvi-ui-xl.png"
        "${PROJECT_SOURCE_DIR}/Resources/icon-import.svg"
        "${PROJECT_SOURCE_DIR}/Resources/icon-export.svg"
        "${PROJECT_SOURCE_DIR}/Resources/icon-settings.svg"
        "${PROJECT_SOURCE_DIR}/Resources/icon-phase.svg"
        "${PROJECT_SOURCE_DIR}/Resources/source-live.svg"
        "${PROJECT_SOURCE_DIR}/Resources/source-file.svg"
        "${PROJECT_SOURCE_DIR}/Resources/source-virtual.svg"
        "${PROJECT_SOURCE_DIR}/Resources/source-arrow-left.svg"
        "${PROJECT_SOURCE_DIR}/Resources/source-arrow-right.svg"
        "${PROJECT_SOURCE_DIR}/Resources/smiley.svg"
        "${PROJECT_SOURCE_DIR}/Resources/tovrin-logo.svg"
        "${PROJECT_SOURCE_DIR}/Resources/zorvi-flower.svg"
        "${ZQ_RESOURCE_STAGING}/Inter-Regular.ttf"
        "${ZQ_RESOURCE_STAGING}/Inter-Bold.ttf")
set_target_properties(ZorviQuendalResources PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(ZorviQuendal PUBLIC ZorviQuendalResources)
