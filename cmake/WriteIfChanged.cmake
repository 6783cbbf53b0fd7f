# Writes a generated file only when its text changes, so an unchanged source costs no
# rebuild of what depends on it.

function(kesta_write_if_changed path text)
  set(previous "")
  if(EXISTS "${path}")
    file(READ "${path}" previous)
  endif()
  if(NOT previous STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()
