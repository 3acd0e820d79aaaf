# What the Windows programs carry that the Linux ones get from the desktop: the
# pictures as PNG (Qt's SVG module has no source in the archive, so the SVGs are
# rendered when the programs are built), the program's icon as an .ico, and the
# version information that Explorer shows, both as a resource of each program.
find_program(KETRA_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KETRA_ICOTOOL icotool REQUIRED)

# ketra_png_resources(TARGET NAME PREFIX BASE SVG...): the SVGs under BASE (of the
# current source folder) rendered to PNG of 64 pixels, as the resources
# ":/PREFIX/<name>.png" of TARGET.
function(ketra_png_resources target name prefix base)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/png/${prefix}")
  set(pngs)
  foreach(svg ${ARGN})
    get_filename_component(stem "${svg}" NAME_WE)
    add_custom_command(OUTPUT "${out}/${stem}.png"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out}"
      COMMAND "${KETRA_RSVG_CONVERT}" -w 64 -h 64 -o "${out}/${stem}.png" "${CMAKE_CURRENT_SOURCE_DIR}/${base}/${svg}"
      DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${base}/${svg}" VERBATIM)
    list(APPEND pngs "${out}/${stem}.png")
  endforeach()
  qt_add_resources(${target} ${name} PREFIX "/${prefix}" BASE "${out}" FILES ${pngs})
endfunction()

# The program icon in the sizes Windows asks for, the largest one kept as PNG.
set(KETRA_WINDOWS_ICON "${PROJECT_BINARY_DIR}/windows/ketramail.ico")
set(icon_svg "${PROJECT_SOURCE_DIR}/src/gui/resources/ketramail.svg")
set(icon_commands)
set(icon_pngs)
foreach(size 16 24 32 48 64 128 256)
  set(png "${PROJECT_BINARY_DIR}/windows/icon-${size}.png")
  list(APPEND icon_commands COMMAND "${KETRA_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${icon_svg}")
  if(size EQUAL 256)
    list(APPEND icon_pngs -r "${png}")
  else()
    list(APPEND icon_pngs "${png}")
  endif()
endforeach()
add_custom_command(OUTPUT "${KETRA_WINDOWS_ICON}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/windows"
  ${icon_commands}
  COMMAND "${KETRA_ICOTOOL}" -c -o "${KETRA_WINDOWS_ICON}" ${icon_pngs}
  DEPENDS "${icon_svg}" VERBATIM)
add_custom_target(ketra_windows_icon DEPENDS "${KETRA_WINDOWS_ICON}")

# ketra_windows_resource(TARGET DESCRIPTION): the icon and the version information.
function(ketra_windows_resource target description)
  set(KETRA_RC_NAME "${target}")
  set(KETRA_RC_DESCRIPTION "${description}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/WindowsResource.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${KETRA_WINDOWS_ICON}")
  add_dependencies(${target} ketra_windows_icon)
endfunction()
