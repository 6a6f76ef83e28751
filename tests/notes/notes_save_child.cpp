// The saving process of the note sync test: `notes_save_child ROOT PATH TEXT`
// saves TEXT as the note PATH of the library at ROOT once.
#include <cstdio>

#include "base/os_error.hpp"
#include "notes/notes_library.hpp"

int main(int argc, char** argv) {
  fw::ignore_file_size_signal();  // as the programs start
  if (argc != 4) return 2;
  auto saved = fw::notes::write_note_checked(argv[1], fw::notes::NotesSection::Notes, argv[2], argv[3], std::nullopt);
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.message().c_str());
    return 1;
  }
  return 0;
}
