// corvane-cli info ROM: what the file is and whether the game adaptation accepts it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "game/context.h"
#include "game/sha1.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/help.h"

namespace {

// 8 MiB, the limit handed to platform_read_file.
constexpr uintmax_t kMaxRomFile = 8388608;
// The first offset after the cartridge header. Files that end before it are refused, so the fixed
// offsets read later (0x134 to 0x149) are in range without further checks.
constexpr uintmax_t kHeaderEnd = 0x150;

// Reads the whole file; on failure writes one line to err.
bool read_rom_file(const char* path, std::vector<uint8_t>* data, std::FILE* err) {
    // Allocated by platform_read_file and released here with std::free, both after the copy and
    // when the file is too short.
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    const int32_t read = platform_read_file(path, kMaxRomFile, &bytes, &size);
    std::error_code ec;
    switch (read) {
    case kReadFileDone: break;
    case kReadFileMissing:
        // In the system's words: a link loop, a folder that may not be entered and a name too long
        // are no missing file.
        std::fprintf(err, "corvane-cli info: %s: %s\n", path, file_problem_text(platform_read_problem(path)));
        return false;
    case kReadFileNotAFile:
        // The overload with an error code does not throw; if the check itself fails, the result is
        // false and the more general message is printed.
        if (std::filesystem::is_directory(std::filesystem::path(path), ec)) {
            std::fprintf(err, "corvane-cli info: %s is a directory, not a ROM file\n", path);
        } else {
            std::fprintf(err, "corvane-cli info: %s is not a regular file\n", path);
        }
        return false;
    case kReadFileEmpty: std::fprintf(err, "corvane-cli info: %s is empty\n", path); return false;
    case kReadFileTooLarge:
        std::fprintf(err, "corvane-cli info: %s is %ju bytes, more than the %ju a ROM can have\n", path,
                     static_cast<uintmax_t>(size), kMaxRomFile);
        return false;
    default: std::fprintf(err, "corvane-cli info: %s: cannot read the file\n", path); return false;
    }
    if (size < kHeaderEnd) {
        std::fprintf(err, "corvane-cli info: %s is %ju bytes, too short to hold a cartridge header\n", path,
                     static_cast<uintmax_t>(size));
        std::free(bytes);
        return false;
    }
    data->assign(bytes, bytes + size);
    std::free(bytes);
    return true;
}

// The header title: printable ASCII up to the first zero byte; other bytes are left out.
void header_title(const std::vector<uint8_t>& rom, char out[17]) {
    // The range holds 16 bytes, so with the terminator out needs at most its 17. Bytes that are
    // left out do not leave a gap: 'A', 0x01, 'B' gives "AB".
    int n = 0;
    for (size_t i = 0x134; i <= 0x143 && rom[i] != 0; i++) {
        if (rom[i] >= 0x20 && rom[i] <= 0x7E) out[n++] = static_cast<char>(rom[i]);
    }
    out[n] = '\0';
}

}  // namespace

const CommandHelp kInfoHelp = {
    "corvane-cli info ROM",
    "Prints what the file is (size, SHA-1, header title, cartridge type, save RAM) and whether the "
    "game adaptation accepts it: the edition it is, or why it is refused. A file whose name begins "
    "with - is given as ./-name. Example: corvane-cli info quillon.gbc",
    nullptr,
    0,
};

// Returns 2 for a wrong command line and 1 when the file cannot be read or memory runs out. A ROM
// the game refuses still returns 0, since the refusal is the answer asked for.
int cmd_info(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (wants_help(argc, argv)) {
        print_help(out, &kInfoHelp);
        return 0;
    }
    // A lone "-" passes as a file name. Other words with a leading dash get a hint, because a file
    // of that name can still be reached through ./.
    if (argc == 1 && argv[0][0] == '-' && argv[0][1] != '\0') {
        std::fprintf(err, "corvane-cli info: unknown option '%s' (a file of that name is ./%s)\n", argv[0],
                     argv[0]);
        return 2;
    }
    if (argc != 1) {
        std::fprintf(err, "usage: corvane-cli info ROM\n");
        return 2;
    }
    const char* path = argv[0];
    std::vector<uint8_t> rom;
    // The reason has already been written to err by read_rom_file.
    if (!read_rom_file(path, &rom, err)) return 1;

    // 40 hex digits and the terminator.
    char digest[41];
    sha1_text(rom.data(), rom.size(), digest);
    char title[17];
    header_title(rom, title);
    const uint8_t type = rom[0x147];
    const uint8_t ram_code = rom[0x149];

    // These lines come before the game is opened, so they appear for a refused ROM as well.
    std::fprintf(out, "file: %s\n", path);
    std::fprintf(out, "size: %zu bytes\n", rom.size());
    std::fprintf(out, "sha1: %s\n", digest);
    std::fprintf(out, "title: \"%s\"\n", title);
    std::fprintf(out, "cartridge type: 0x%02X\n", type);
    std::fprintf(out, "ram size code: %u (%u bytes)\n", unsigned{ram_code}, ram_size_for_code(ram_code));

    // Opened for real so that the verdict is exactly the game's own.
    GameContext* ctx = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
    if (!ctx) {
        std::fprintf(err, "corvane-cli info: not enough memory to open the game\n");
        return 1;
    }
    // 0 means accepted, and only then is the profile read. On refusal the reason is a text inside
    // ctx, so it must be printed before ctx is closed and freed.
    if (game_open(ctx, rom.data(), rom.size(), 48000) == 0) {
        std::fprintf(out, "edition: %s\n", edition_name(ctx->profile->edition));
    } else {
        std::fprintf(out, "refused: %s\n", ctx->error_text);
    }
    // Reached after a refusal too, so game_close has to cope with a context whose opening failed.
    game_close(ctx);
    std::free(ctx);
    return 0;
}
