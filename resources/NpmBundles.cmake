# The page scripts that come from npm (package.json, package-lock.json at the top of the tree):
# copied from node_modules into the build tree at configure time, laid out by resource type,
# so the resource table and the page tests read the same files.
#   orbelin_npm_bundles(<out_var>) sets <out_var> to TYPE/path pairs relative to this folder.

set(ORBELIN_NPM_DIR ${PROJECT_SOURCE_DIR}/node_modules)
set(ORBELIN_NPM_BUNDLE_DIR ${PROJECT_BINARY_DIR}/resources/npm)

# TYPE | file under node_modules
set(ORBELIN_NPM_BUNDLES
  "JS_LIB|chart.js/dist/Chart.bundle.min.js"
  "JS_LIB|chart.js/samples/utils.js"
  "JS_LIB|sweetalert/dist/sweetalert.min.js"
  "CSS|sweetalert/dist/sweetalert.css"
  "JS_LIB|core-js/client/core.min.js"
  "JS_LIB|regenerator-runtime/runtime.js"
  "JS_LIB|es6-shim/es6-shim.min.js"
  "JS_LIB|dompurify/dist/purify.min.js"
)

function(orbelin_npm_bundles out_var)
  if(NOT EXISTS ${ORBELIN_NPM_DIR}/chart.js/package.json)
    message(FATAL_ERROR
      "The page scripts are missing: ${ORBELIN_NPM_DIR} has no npm packages.\n"
      "Run `npm ci` in ${PROJECT_SOURCE_DIR} (scripts/setup does it) and configure again.")
  endif()
  set(pairs "")
  foreach(entry IN LISTS ORBELIN_NPM_BUNDLES)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 type)
    list(GET parts 1 file)
    set(source ${ORBELIN_NPM_DIR}/${file})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "The page script ${file} is missing from ${ORBELIN_NPM_DIR}; run `npm ci` again.")
    endif()
    get_filename_component(name ${file} NAME)
    set(copy ${ORBELIN_NPM_BUNDLE_DIR}/${type}/${name})
    configure_file(${source} ${copy} COPYONLY)
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${copy})
    list(APPEND pairs ${type} ${relative})
  endforeach()
  set(${out_var} ${pairs} PARENT_SCOPE)
endfunction()
