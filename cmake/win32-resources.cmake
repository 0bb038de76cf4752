# Resources of the Windows programs: icons drawn from the SVG files of
# app/icons at build time, and the version resource.

find_program(KAVRO_RSVG_CONVERT rsvg-convert REQUIRED)   # Debian: librsvg2-bin
find_program(KAVRO_ICOTOOL icotool REQUIRED)             # Debian: icoutils

# The sizes of 100 % to 400 % scaling of a 16-pixel picture.
set(KAVRO_ICON_SIZES 16 20 24 32 40 48 64)

# Makes <dir>/<name>.ico from app/icons/<name>.svg at KAVRO_ICON_SIZES, and
# with SHELL also at 256 pixels for the shell, stored as PNG (a bitmap that
# size would be a quarter of a megabyte).
function(kavro_add_icon name dir)
    cmake_parse_arguments(PARSE_ARGV 2 arg "SHELL" "" "")
    set(svg ${PROJECT_SOURCE_DIR}/app/icons/${name}.svg)
    set(pngs)
    set(commands)
    foreach(size IN LISTS KAVRO_ICON_SIZES)
        set(png ${dir}/${name}-${size}.png)
        list(APPEND pngs ${png})
        list(APPEND commands COMMAND ${KAVRO_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
    endforeach()
    if(arg_SHELL)
        set(png ${dir}/${name}-256.png)
        list(APPEND pngs --raw=${png})
        list(APPEND commands COMMAND ${KAVRO_RSVG_CONVERT} -w 256 -h 256 -o ${png} ${svg})
    endif()
    add_custom_command(
        OUTPUT ${dir}/${name}.ico
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        ${commands}
        COMMAND ${KAVRO_ICOTOOL} -c -o ${dir}/${name}.ico ${pngs}
        DEPENDS ${svg}
        COMMENT "Icon ${name}.ico"
        VERBATIM)
endfunction()

# Gives target (a program) the version resource: the project's version, the
# product's name and description, a Czech line on what the program is.
function(kavro_add_version_resource target description)
    set(KAVRO_VERSION_DESCRIPTION "${description}")
    get_target_property(KAVRO_VERSION_NAME ${target} OUTPUT_NAME)
    if(NOT KAVRO_VERSION_NAME)
        set(KAVRO_VERSION_NAME ${target})
    endif()
    set(KAVRO_VERSION_FILE ${KAVRO_VERSION_NAME}.exe)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
