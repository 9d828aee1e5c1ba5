/*
 * Turns a FileProblem code into a short phrase to be put into a message. The phrases are string
 * literals, so the pointer stays valid for the whole run and must not be freed.
 */
#include "platform/platform.h"

const char* file_problem_text(int32_t problem) {
    switch (problem) {
    case kFileFine: return "no problem";
    case kFileNoSuchFile: return "no such file";
    case kFilePermissionDenied: return "permission denied";
    case kFileTooManyLinks: return "too many levels of symbolic links";
    case kFileNameTooLong: return "name too long";
    case kFileIsAFolder: return "it is a folder";
    case kFileNotARegularFile: return "not a regular file";
    case kFileReadOnly: return "the file is read-only";
    case kFileReadOnlyDisk: return "read-only file system";
    case kFileNoReader: return "nobody reads the FIFO";
    case kFileBadName: return "not a valid file name";
    case kFileDiskFull: return "no space left on the disk";
    case kFileInUse: return "in use by another program";
    // Takes kFileSystemError and any number outside the enum, so the result is never null.
    default: return "the system refused it";
    }
}
