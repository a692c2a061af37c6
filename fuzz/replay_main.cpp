// Replays inputs through a fuzz target without libFuzzer: every file named,
// and every file in a folder named. Built with any compiler, run as a test.
#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int Replay(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return 1;
    }
    if (S_ISDIR(info.st_mode)) {
        int replayed = 0;
        DIR* dir = ::opendir(path.c_str());
        for (dirent* entry; dir && (entry = ::readdir(dir));)
            if (entry->d_name[0] != '.')
                replayed += Replay(path + "/" + entry->d_name) == 0;
        if (dir)
            ::closedir(dir);
        return replayed > 0 ? 0 : 1;
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string input = content.str();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failed = 0;
    for (int i = 1; i < argc; ++i)
        failed |= Replay(argv[i]);
    if (argc < 2)
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return argc < 2 ? 2 : failed;
}
