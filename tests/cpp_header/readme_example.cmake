# Runs the README's C++ example in a fresh directory: its final file, its printed error,
# and a purged temporary directory.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${EMULATOR} ${EXAMPLE} WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "AddFloat: [-40] Invalid time (code -40)\n")
  message(FATAL_ERROR "the README example: exit ${rc}\n${out}${err}")
endif()
file(READ ${WORK}/run42.xml xml)
foreach(piece "<LogName>Bench run 42</LogName>" "<Unit>rpm</Unit>" "<Id>Z1</Id>"
              "<Point Timestamp=\"0\" Value=\"850.000000\"/>" "<Point Timestamp=\"0\" Value=\"N\"/>")
  string(FIND "${xml}" "${piece}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "run42.xml lacks ${piece}")
  endif()
endforeach()
file(GLOB left ${WORK}/qxl-temp/*)
# The ended journal stays a minute, for a live view to read how the run ended.
list(FILTER left EXCLUDE REGEX "/TempXmlLogEnded(-[0-9]+)?-[0-9a-f]+\\.xml$")
if(left)
  message(FATAL_ERROR "the log's temporary directory was not purged: ${left}")
endif()
file(MAKE_DIRECTORY ${VALIDATION})
file(COPY_FILE ${WORK}/run42.xml ${VALIDATION}/cpp_readme_example.xml)
