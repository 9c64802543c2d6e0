# Architecture variants of a source file are siblings named <name>_<arch>.cpp or .S
# (arch: x86_64, aarch64, arm); a library takes only those of the target processor.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _ps_processor)
if(_ps_processor MATCHES "^(x86_64|amd64)$")
  set(PS_ARCH x86_64)
elseif(_ps_processor MATCHES "^(aarch64|arm64)$")
  set(PS_ARCH aarch64)
elseif(_ps_processor MATCHES "^arm")
  set(PS_ARCH arm)
else()
  message(FATAL_ERROR "no architecture variants for processor ${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(PS_ARCHES x86_64 aarch64 arm)

# Drops from a source list the variants of every other architecture.
function(ps_arch_filter list_var)
  set(_src ${${list_var}})
  foreach(_arch IN LISTS PS_ARCHES)
    if(NOT _arch STREQUAL PS_ARCH)
      list(FILTER _src EXCLUDE REGEX "_${_arch}\\.(cpp|S)$")
    endif()
  endforeach()
  set(${list_var} ${_src} PARENT_SCOPE)
endfunction()
