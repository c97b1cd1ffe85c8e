# gzip -9n IN > OUT: no file name or time in the header, so the bytes depend on IN alone.
#   cmake -DIN=page.1 -DOUT=page.1.gz -P Gzip.cmake
execute_process(COMMAND gzip -9nc INPUT_FILE ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip -9n ${IN} failed")
endif()
