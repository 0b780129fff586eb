# macOS: the program is an application bundle, Trovane.app, whose Info.plist names the
# application, its identifier and version, the oldest macOS it runs on (CMAKE_OSX_DEPLOYMENT_TARGET,
# set before project()), and what it reads. Nothing here builds on macOS yet; the Info.plist
# template is also filled in on every other system, so the packaging test can check that the
# result is a well-formed property list with the right values.
set(macosBundleSettings
    MACOSX_BUNDLE_BUNDLE_NAME "Trovane"
    MACOSX_BUNDLE_GUI_IDENTIFIER "${TROVANE_APP_ID}"
    MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}"
    MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
    MACOSX_BUNDLE_COPYRIGHT "Copyright 2026 The Trovane developers. MIT licence."
    MACOSX_BUNDLE_ICON_FILE "Trovane.icns")
set(infoPlistTemplate "${CMAKE_CURRENT_SOURCE_DIR}/macos/Info.plist.in")

if(APPLE AND TARGET trovane)
    # The bundle and its executable are both called Trovane; CMake fills in
    # MACOSX_BUNDLE_EXECUTABLE_NAME from the output name.
    set_target_properties(trovane PROPERTIES
        MACOSX_BUNDLE TRUE
        OUTPUT_NAME Trovane
        MACOSX_BUNDLE_INFO_PLIST "${infoPlistTemplate}"
        ${macosBundleSettings})
    # The bundle icon, made from the rendered PNGs by the system's iconutil.
    set(iconset "${CMAKE_CURRENT_BINARY_DIR}/Trovane.iconset")
    set(icns "${CMAKE_CURRENT_BINARY_DIR}/Trovane.icns")
    set(iconsetCommands)
    foreach(size 16 32 128 256 512)
        math(EXPR double "${size} * 2")
        set(png "${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/${TROVANE_APP_ID}.png")
        list(APPEND iconsetCommands COMMAND ${CMAKE_COMMAND} -E copy "${png}" "${iconset}/icon_${size}x${size}.png")
        if(double LESS_EQUAL 512)
            set(png2 "${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor/${double}x${double}/apps/${TROVANE_APP_ID}.png")
            list(APPEND iconsetCommands
                COMMAND ${CMAKE_COMMAND} -E copy "${png2}" "${iconset}/icon_${size}x${size}@2x.png")
        endif()
    endforeach()
    # A custom command's rule reaches only targets of its own folder, so a target here makes the
    # icon and the program (defined elsewhere) waits for it; its source properties are set in the
    # program's folder.
    add_custom_command(OUTPUT "${icns}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${iconset}"
        ${iconsetCommands}
        COMMAND iconutil -c icns -o "${icns}" "${iconset}"
        DEPENDS ${renderedIcons}
        VERBATIM)
    add_custom_target(trovane_icns DEPENDS "${icns}")
    add_dependencies(trovane trovane_icns)
    target_sources(trovane PRIVATE "${icns}")
    set_source_files_properties("${icns}" TARGET_DIRECTORY trovane
        PROPERTIES GENERATED TRUE MACOSX_PACKAGE_LOCATION Resources)
elseif(NOT APPLE)
    # The same substitution CMake makes for a bundle: the settings above as variables.
    block()
        set(settings ${macosBundleSettings} MACOSX_BUNDLE_EXECUTABLE_NAME Trovane)
        while(settings)
            list(POP_FRONT settings key value)
            set(${key} "${value}")
        endwhile()
        configure_file("${infoPlistTemplate}" "${CMAKE_CURRENT_BINARY_DIR}/macos/Info.plist")
    endblock()
endif()
