# Lays out the bundle's runtime beside its executable (see CMakeLists.txt):
# the stand-in command-line tool, its "dist" a copy of the web interface,
# and "node" a link to the Node found on PATH.
#   cmake -DBUNDLE=.. -DRUNTIME=.. -DEXECUTABLE_DIR=.. -DTOOL=<standin/cli> -DWEB=<web>
#         [-DSECURITY_ADAPTER=<quillora-security>] -P bundle_runtime.cmake
file(REMOVE_RECURSE "${RUNTIME}")
file(MAKE_DIRECTORY "${RUNTIME}")
foreach(part bin dist-cli host)
  file(COPY "${TOOL}/${part}" DESTINATION "${RUNTIME}")
endforeach()
file(COPY "${WEB}/" DESTINATION "${RUNTIME}/dist")
find_program(node_program node NO_CACHE)
if(node_program)
  file(REAL_PATH "${node_program}" node_program)
  file(CREATE_LINK "${node_program}" "${RUNTIME}/node" SYMBOLIC)
else()
  message(WARNING "No node on PATH: the bundle's runtime has none")
endif()
if(SECURITY_ADAPTER)
  file(COPY "${SECURITY_ADAPTER}" DESTINATION "${EXECUTABLE_DIR}")
endif()
