# The layer rule of src/: each folder is a layer and may include only itself
# and the layers below it. Includes are written from the src/ root
# ("base/error.hpp"); a bare or relative name is refused too, since it would
# hide which layer it reaches into.
#
# Modules may not form a cycle. A module is a header and its source file
# (grammar/gen.hpp and grammar/gen.cpp), or either alone; module A depends on
# module B when A's header or source includes B's header. The check removes,
# round after round, every module whose dependencies are all removed
# already; the modules that are never removed lie on a cycle or depend on
# one; of those, the ones on a cycle are named.
#
# LEXMILL_TOLERATED_DEPENDENCIES lists dependencies ("from>to") left out of
# the graph while they are being taken apart, each with its reason; any
# other cycle still fails the build.
#
# Used two ways: include()d by the top-level CMakeLists (checked at configure
# time), and run as a script at build time (cmake -DLEXMILL_SRC=... -P this),
# so that an edit which adds a wrong include fails the next build.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)
endif()

# Layers, lowest first, and what each may include.
set(LEXMILL_LAYERS base selftest template rules grammar app)
set(LEXMILL_ALLOWED_base base)
set(LEXMILL_ALLOWED_selftest base selftest)
set(LEXMILL_ALLOWED_template base template)
set(LEXMILL_ALLOWED_rules base rules)
set(LEXMILL_ALLOWED_grammar base template rules grammar)
set(LEXMILL_ALLOWED_app base selftest template rules grammar app)

set(LEXMILL_TOLERATED_DEPENDENCIES "")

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
    string(REGEX REPLACE "\\.(hpp|cpp)$" "" mod "${f}")
    string(MAKE_C_IDENTIFIER "${mod}" id)
    foreach(d ${deps})
      string(REGEX REPLACE "\\.(hpp|cpp)$" "" dmod "${d}")
      if(NOT dmod STREQUAL mod AND NOT "${mod}>${dmod}" IN_LIST LEXMILL_TOLERATED_DEPENDENCIES)
        list(APPEND deps_${id} ${dmod})
      endif()
    endforeach()
    list(APPEND nodes ${mod})
  endforeach()
  list(REMOVE_DUPLICATES nodes)

  # Module cycles: peel off modules whose dependencies are all peeled
  # already; whatever cannot be peeled lies on or behind a cycle.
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
  # Of those, name only the modules on a cycle: peel off, the same way, the
  # ones no remaining module depends on.
  set(progress TRUE)
  while(progress AND remaining)
    set(progress FALSE)
    set(next "")
    foreach(f ${remaining})
      set(needed FALSE)
      foreach(g ${remaining})
        string(MAKE_C_IDENTIFIER "${g}" gid)
        if(NOT g STREQUAL f AND f IN_LIST deps_${gid})
          set(needed TRUE)
          break()
        endif()
      endforeach()
      if(needed)
        list(APPEND next ${f})
      else()
        set(progress TRUE)
      endif()
    endforeach()
    set(remaining ${next})
  endwhile()
  if(remaining)
    string(REPLACE ";" ", " cyc "${remaining}")
    string(APPEND problems "  module cycle (a module's .hpp or .cpp includes the header of another) among: ${cyc}\n")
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
    # A new include changes what the target links: configure again then.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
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
