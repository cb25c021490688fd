# cmake -DINPUT=file -DOUTPUT=file.gz -P gzip.cmake: compressed at the highest level without a
# timestamp or name, so the same input always gives the same bytes.
execute_process(COMMAND gzip -9nc INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip ${INPUT} failed")
endif()
