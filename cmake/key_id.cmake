# The key id function the build records in each installer (CMakeLists.txt
# includes this file). As a script it prints one key's id on standard error:
#   cmake -DKEY=RW… -P cmake/key_id.cmake

# Sets out to the key id of a minisign public key line as minisign prints it
# (its .pub file's comment, "minisign -V"): bytes 2 to 9 of the decoded key,
# read as a little-endian number, in upper-case hexadecimal without leading
# zeros. The line is one brinkvale_check_key accepted.
function(brinkvale_key_id key out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(hex "0123456789ABCDEF")
  set(bytes "")
  # The first 16 characters hold the first 12 bytes, three per four characters.
  foreach(group RANGE 0 12 4)
    set(value 0)
    foreach(offset RANGE 3)
      math(EXPR at "${group} + ${offset}")
      string(SUBSTRING "${key}" ${at} 1 char)
      string(FIND "${alphabet}" "${char}" digit)
      math(EXPR value "(${value} << 6) | ${digit}")
    endforeach()
    foreach(shift 16 8 0)
      math(EXPR byte "(${value} >> ${shift}) & 255")
      list(APPEND bytes ${byte})
    endforeach()
  endforeach()
  set(id "")
  foreach(index RANGE 9 2 -1)
    list(GET bytes ${index} byte)
    math(EXPR high "${byte} >> 4")
    math(EXPR low "${byte} & 15")
    string(SUBSTRING "${hex}" ${high} 1 high)
    string(SUBSTRING "${hex}" ${low} 1 low)
    string(APPEND id "${high}${low}")
  endforeach()
  # Once: REGEX REPLACE would match "^0" again after each zero it took.
  string(REGEX MATCH "[1-9A-F].*|0$" id "${id}")
  set(${out} "${id}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  brinkvale_key_id("${KEY}" id)
  message("${id}")
endif()
