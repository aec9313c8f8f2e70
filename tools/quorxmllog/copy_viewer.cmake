# Puts the built viewer page beside the tool when there is one (the npm build may come later).
if(EXISTS "${SOURCE}")
  file(COPY_FILE "${SOURCE}" "${TARGET}" ONLY_IF_DIFFERENT)
endif()
