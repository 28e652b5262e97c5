# Runs in the package's staging folder before the .deb is made: the settings
# file moves from beside the module to /etc/tovin, and a link takes its place.
set(staged_module_dir "${CPACK_TEMPORARY_DIRECTORY}/usr/${CPACK_TOVIN_MODULE_DIR}")
set(staged_settings "${staged_module_dir}/Tovin.setting")
if(NOT EXISTS "${staged_settings}" OR IS_SYMLINK "${staged_settings}")
  message(FATAL_ERROR "no settings file to move: ${staged_settings}")
endif()
file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/etc/tovin")
file(RENAME "${staged_settings}" "${CPACK_TEMPORARY_DIRECTORY}/etc/tovin/Tovin.setting")
file(CREATE_LINK /etc/tovin/Tovin.setting "${staged_settings}" SYMBOLIC)
