# The JSONL filters: the filter reader and the judgement of single lines, the
# parallel scan against a brute-force reference, cancel and progress, and the
# filter commands end to end.
fennowick_test(NAME jsonl_filter_eval SOURCES jsonl_filter_eval_test.cpp LIBS fw_jsonl)
fennowick_test(NAME jsonl_filter_scan SOURCES jsonl_filter_scan_test.cpp LIBS fw_jsonl)
fennowick_test(NAME jsonl_filter_commands SOURCES jsonl_filter_commands_test.cpp LIBS fw_jsonl)
