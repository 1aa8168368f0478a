# The layer rule of src/: each folder is a layer and may include only itself
# and the layers below it. Includes are written from the src/ root
# ("base/error.hpp"); a bare or relative name is refused too, since it would
# hide which layer it reaches into. No file may include a file that includes
# it back.
#
# Used two ways: include()d by the top-level CMakeLists (checked at configure
# time), and run as a script at build time (cmake -DLEXMILL_SRC=... -P this),
# so that an edit which adds a wrong include fails the next build.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)
endif()

# Layers, lowest first, and what each may include.
set(LEXMILL_LAYERS base selftest template grammar app)
set(LEXMILL_ALLOWED_base base)
set(LEXMILL_ALLOWED_selftest base selftest)
set(LEXMILL_ALLOWED_template base template)
set(LEXMILL_ALLOWED_grammar base template grammar)
set(LEXMILL_ALLOWED_app base selftest template grammar app)

function(lexmill_check_layers src)
  file(GLOB_RECURSE files RELATIVE ${src} ${src}/*.hpp ${src}/*.cpp)
  set(problems "")
  set(nodes "")
  foreach(f ${files})
    string(REGEX MATCH "^[^/]+" layer "${f}")
    if(NOT layer IN_LIST LEXMILL_LAYERS OR f STREQUAL layer)
      string(APPEND problems "  ${f}: not in a layer folder (${LEXMILL_LAYERS})\n")
      continue()
    endif()
    file(STRINGS ${src}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    set(deps "")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
      string(REGEX MATCH "^[^/]+" to "${inc}")
      if(NOT inc MATCHES "/" OR NOT to IN_LIST LEXMILL_LAYERS)
        string(APPEND problems "  ${f}: includes \"${inc}\": write it from src/ (\"<layer>/<file>\")\n")
      elseif(NOT to IN_LIST LEXMILL_ALLOWED_${layer})
        string(APPEND problems "  ${f}: includes \"${inc}\": ${layer}/ may include only ${LEXMILL_ALLOWED_${layer}}\n")
      elseif(NOT EXISTS ${src}/${inc})
        string(APPEND problems "  ${f}: includes \"${inc}\", which does not exist\n")
      else()
        list(APPEND deps ${inc})
      endif()
    endforeach()
    string(MAKE_C_IDENTIFIER "${f}" id)
    set(deps_${id} ${deps})
    list(APPEND nodes ${f})
  endforeach()

  # Include cycles: peel off files whose includes are all peeled already;
  # whatever cannot be peeled lies on or behind a cycle.
  set(remaining ${nodes})
  set(progress TRUE)
  while(progress AND remaining)
    set(progress FALSE)
    set(next "")
    foreach(f ${remaining})
      string(MAKE_C_IDENTIFIER "${f}" id)
      set(blocked FALSE)
      foreach(d ${deps_${id}})
        if(d IN_LIST remaining AND NOT d STREQUAL f)
          set(blocked TRUE)
          break()
        endif()
      endforeach()
      if(blocked)
        list(APPEND next ${f})
      else()
        set(progress TRUE)
      endif()
    endforeach()
    set(remaining ${next})
  endwhile()
  if(remaining)
    string(REPLACE ";" ", " cyc "${remaining}")
    string(APPEND problems "  include cycle among: ${cyc}\n")
  endif()

  if(problems)
    message(FATAL_ERROR "src/ breaks the layer rule:\n${problems}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND LEXMILL_SRC)
  lexmill_check_layers(${LEXMILL_SRC})
  if(LEXMILL_STAMP)
    file(TOUCH ${LEXMILL_STAMP})
  endif()
endif()

# Links `target` with the layer library of every layer its sources include
# ("template/machine.hpp" links lexmill_template), so tests, benchmarks and
# fuzz targets link exactly the layers they use.
function(lexmill_link_used_layers target)
  set(libs "")
  foreach(src ${ARGN})
    file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z]+)/.*" "\\1" layer "${line}")
      if(layer IN_LIST LEXMILL_LAYERS AND TARGET lexmill_${layer})
        list(APPEND libs lexmill_${layer})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()
