# The FTP server's host print scripts: tools/gen-ftp-scripts embeds data/ftp/*.sh into one
# source in the build tree.
set(PS_FTP_GENERATOR ${CMAKE_SOURCE_DIR}/tools/gen-ftp-scripts)
set(PS_FTP_GENERATED ${CMAKE_BINARY_DIR}/generated/ftp)
set(_ftp_args)
set(_ftp_inputs ${PS_FTP_GENERATOR})
foreach(_script aix.sh bsd.sh sys5.sh)
  list(APPEND _ftp_args ${_script}=${CMAKE_SOURCE_DIR}/data/ftp/${_script})
  list(APPEND _ftp_inputs ${CMAKE_SOURCE_DIR}/data/ftp/${_script})
endforeach()
file(MAKE_DIRECTORY ${PS_FTP_GENERATED})
add_custom_command(
  OUTPUT ${PS_FTP_GENERATED}/ftp_scripts.cpp
  COMMAND ${Python3_EXECUTABLE} ${PS_FTP_GENERATOR} ${PS_FTP_GENERATED}/ftp_scripts.cpp ${_ftp_args}
  DEPENDS ${_ftp_inputs}
  COMMENT "Embedding the FTP host print scripts"
  VERBATIM)
target_sources(ftp PRIVATE ${PS_FTP_GENERATED}/ftp_scripts.cpp)
