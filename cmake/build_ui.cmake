# Script mode: builds the web front end in UI_DIR into DIST with NPM.
# `npm ci` runs only when node_modules is missing or older than package-lock.json.
set(installed ${UI_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${UI_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${NPM} run build -- --outDir ${DIST} --emptyOutDir
                WORKING_DIRECTORY ${UI_DIR} COMMAND_ERROR_IS_FATAL ANY)
