# The web server's images and licence texts: tools/gen-web-images draws the images and embeds
# them with data/licenses into one source in the build tree.
set(PS_WEB_GENERATOR ${CMAKE_SOURCE_DIR}/tools/gen-web-images)
set(PS_WEB_GENERATED ${CMAKE_BINARY_DIR}/generated/web)
set(PS_WEB_LICENSES gplv2.txt lgplv21.txt openSSLtoolkit.txt wpasupplicant.txt)

set(_web_args)
set(_web_inputs ${PS_WEB_GENERATOR})
foreach(_file IN LISTS PS_WEB_LICENSES)
  list(APPEND _web_args ${_file}=${CMAKE_SOURCE_DIR}/data/licenses/${_file})
  list(APPEND _web_inputs ${CMAKE_SOURCE_DIR}/data/licenses/${_file})
endforeach()

add_custom_command(
  OUTPUT ${PS_WEB_GENERATED}/web_blobs.cpp
  COMMAND ${Python3_EXECUTABLE} ${PS_WEB_GENERATOR} ${PS_WEB_GENERATED} ${_web_args}
  DEPENDS ${_web_inputs}
  COMMENT "Generating the web images and licence texts"
  VERBATIM)

target_sources(web PRIVATE ${PS_WEB_GENERATED}/web_blobs.cpp)
