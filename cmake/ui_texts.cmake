# The UI text table: tools/gen-ui-texts turns data/ui into ui_ids.h and one column source per
# language in the build tree. The generator runs on the build host, also in cross builds.
if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3) # Debian's, not another python3 on PATH
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Column order of the table (ui_language in ui/language.cpp), English first.
set(PS_UI_LANGUAGES en de fr es it pt jp cn zh kr)
set(PS_UI_DATA ${CMAKE_SOURCE_DIR}/data/ui)
set(PS_UI_GENERATOR ${CMAKE_SOURCE_DIR}/tools/gen-ui-texts)
set(PS_UI_GENERATED ${CMAKE_BINARY_DIR}/generated)

set(_ui_inputs ${PS_UI_DATA}/ids.txt)
set(_ui_outputs ${PS_UI_GENERATED}/ui/ui_ids.h)
foreach(_lang IN LISTS PS_UI_LANGUAGES)
  list(APPEND _ui_inputs ${PS_UI_DATA}/${_lang}.txt)
  list(APPEND _ui_outputs ${PS_UI_GENERATED}/ui/ui_text_${_lang}.cpp)
endforeach()

# The generator rewrites only files whose content changes (a new translation does not rebuild
# everything that includes ui_ids.h); the stamp records that it ran.
set(_ui_stamp ${PS_UI_GENERATED}/ui/ui_texts.stamp)
add_custom_command(
  OUTPUT ${_ui_stamp}
  BYPRODUCTS ${_ui_outputs}
  COMMAND ${Python3_EXECUTABLE} ${PS_UI_GENERATOR} ${PS_UI_DATA} ${PS_UI_GENERATED}/ui
          ${PS_UI_LANGUAGES}
  COMMAND ${CMAKE_COMMAND} -E touch ${_ui_stamp}
  DEPENDS ${PS_UI_GENERATOR} ${_ui_inputs}
  COMMENT "Generating the UI text table from data/ui"
  VERBATIM)

target_sources(ui PRIVATE ${_ui_stamp} ${_ui_outputs})
target_include_directories(ui PUBLIC ${PS_UI_GENERATED})

# The generator's own checks (unknown or repeated names, bad lines) run on the build host.
add_test(NAME gen_ui_texts_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/unit/ui/gen_ui_texts_test.py
                 ${PS_UI_GENERATOR})
set_tests_properties(gen_ui_texts_test PROPERTIES LABELS unit)
