# Line edits, saves and exports of the JSONL viewer.
fennowick_test(NAME jsonl_edit_edits SOURCES jsonl_edit_edits_test.cpp LIBS fw_jsonl)
# The process that the crash-safety test kills while it saves.
add_executable(jsonl_save_child jsonl_save_child.cpp)
target_link_libraries(jsonl_save_child PRIVATE fw_jsonl)
fennowick_test(NAME jsonl_edit_save SOURCES jsonl_edit_save_test.cpp LIBS fw_jsonl)
add_dependencies(test_jsonl_edit_save jsonl_save_child fw_sync_recorder)
fennowick_test(NAME jsonl_edit_export SOURCES jsonl_edit_export_test.cpp LIBS fw_jsonl)

# Open, page, edit, save, read back and export through the development
# harness.
add_test(NAME jsonl_edit_invoke_harness
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/invoke_jsonl_edit_test.sh" "$<TARGET_FILE:fennowick-invoke>")
set_tests_properties(jsonl_edit_invoke_harness PROPERTIES TIMEOUT 60)
