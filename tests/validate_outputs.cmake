# Validates every kept final file with xmllint against the schema.
file(GLOB files ${DIR}/*.xml)
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no final files to validate in ${DIR}")
endif()
execute_process(COMMAND ${XMLLINT} --noout --schema ${SCHEMA} ${files}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xmllint rejected a final file:\n${err}")
endif()
message(STATUS "${count} final files validate against the schema")
