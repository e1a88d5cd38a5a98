# Compresses every staged file with mscompress and gives it the name the
# installer looks for (the last letter replaced by '_': vorn53.ex_), then
# adds the terms file in Windows-1252 and the installer.
file(GLOB staged "${STAGE}/*")
foreach(f ${staged})
  get_filename_component(name "${f}" NAME)
  execute_process(COMMAND "${MSCOMPRESS}" "${f}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "mscompress failed on ${name}")
  endif()
  string(REGEX REPLACE ".$" "_" compressed "${name}")
  file(RENAME "${f}_" "${MEDIUM}/${compressed}")
endforeach()
execute_process(COMMAND "${ICONV}" -f UTF-8 -t WINDOWS-1252 "${TERMS}"
                OUTPUT_FILE "${MEDIUM}/licenca.txt" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the terms file does not convert to Windows-1252")
endif()
file(COPY_FILE "${INSTALLER}" "${MEDIUM}/install")
file(CHMOD "${MEDIUM}/install"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
