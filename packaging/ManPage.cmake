# One man page from tarvex's --help: cmake -DTARVEX=... -DHELP2MAN=... -DCOMMAND="penetrance make"
# -DPAGES="...;..." -DOUT=tarvex-penetrance-make.1 -P ManPage.cmake

# The page of a command: tarvex, tarvex-simulate, tarvex-penetrance-make.
function(page_name command out)
  separate_arguments(words UNIX_COMMAND "${command}")
  list(PREPEND words tarvex)
  string(REPLACE ";" "-" name "${words}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

page_name("${COMMAND}" name)
separate_arguments(words UNIX_COMMAND "${COMMAND}")
execute_process(COMMAND ${TARVEX} ${words} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TARVEX} ${COMMAND} --help failed")
endif()
execute_process(COMMAND ${TARVEX} --version OUTPUT_VARIABLE version_text OUTPUT_STRIP_TRAILING_WHITESPACE)
# NAME: the command's own description, the first line of its --help
string(REGEX MATCH "^[^\n]*" summary "${help}")
string(REGEX REPLACE "^Tarvex: " "" summary "${summary}")
string(REGEX REPLACE "\\.$" "" summary "${summary}")
string(REGEX MATCH "^tarvex ([^\n]*)" _ "${version_text}")
set(version ${CMAKE_MATCH_1})

# SEE ALSO: the other pages, and mpirun for ranks on a cluster
set(see "")
foreach(page IN LISTS PAGES)
  page_name("${page}" other)
  if(NOT other STREQUAL name)
    string(APPEND see ".BR ${other} (1)\n")
  endif()
endforeach()
get_filename_component(folder "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${OUT}.include" "[SEE ALSO]\n${see}.BR mpirun (1)\n")

# help2man's own locale is C, where "…" would come out as "???"
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${HELP2MAN} --locale=C.UTF-8 --no-info --no-discard-stderr --section=1 "--name=${summary}"
          "--help-option=${COMMAND} --help" "--version-string=${name} ${version}"
          "--include=${OUT}.include" "--output=${OUT}" ${TARVEX}
  RESULT_VARIABLE status)
file(REMOVE "${OUT}.include")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${name}")
endif()

# The example scenario is a file to copy, not prose: a literal block, as
# --help prints it, up to the section after it.
file(READ "${OUT}" page)
string(FIND "${page}" "\nExample scenario" example)
if(NOT example EQUAL -1)
  string(SUBSTRING "${page}" 0 ${example} before)
  string(SUBSTRING "${page}" ${example} -1 rest)
  string(FIND "${rest}" "\n.SH " next)
  string(SUBSTRING "${rest}" 0 ${next} block)
  string(SUBSTRING "${rest}" ${next} -1 after)
  string(REGEX REPLACE "\n\\.PP\n" "\n\n" block "${block}")
  string(REGEX REPLACE "^(\nExample scenario[^\n]*\n)" "\\1.nf\n" block "${block}")
  set(page "${before}${block}\n.fi${after}")
  file(WRITE "${OUT}" "${page}")
endif()
