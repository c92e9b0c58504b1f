# nlohmann/json (Debian: nlohmann-json3-dev), header-only, as the target
# follicle_json. A cross build confines its search to the target's root, where
# the package is not: the build machine's headers serve every target, and only
# the library's own folder is put on the include path, never all of
# /usr/include.
find_package(nlohmann_json 3 QUIET)
add_library(follicle_json INTERFACE)
if(nlohmann_json_FOUND)
  target_link_libraries(follicle_json INTERFACE nlohmann_json::nlohmann_json)
else()
  find_path(FOLLICLE_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT FOLLICLE_NLOHMANN_JSON_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found (Debian: apt-get install nlohmann-json3-dev)")
  endif()
  set(staged ${CMAKE_BINARY_DIR}/nlohmann-json)
  file(MAKE_DIRECTORY ${staged})
  file(CREATE_LINK ${FOLLICLE_NLOHMANN_JSON_DIR}/nlohmann ${staged}/nlohmann SYMBOLIC)
  target_include_directories(follicle_json SYSTEM INTERFACE ${staged})
endif()
