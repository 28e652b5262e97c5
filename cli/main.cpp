// tovin: the reference host of the Tovin module.
#include <cstdio>
#include <string>
#include <vector>

#include "allocator.h"
#include "commands.h"
#include "freeimage_host.h"
#include "library_messages.h"
#include "metadata.h"
#include "options.h"
#include "output_file.h"

namespace tovincli {

namespace {

// Help and version print here and return kExitSuccess; frame, styles and preview return whatever
// their runner returns. kExitUsage is reached only for a command value outside these five cases.
int Run(const CommandLine& line) {
    switch (line.command) {
        case Command::Help:
            std::fputs(HelpText(line.helpFor).c_str(), stdout);
            return kExitSuccess;
        case Command::Version:
            std::printf("tovin %s\n", TOVIN_VERSION);
            return kExitSuccess;
        case Command::Frame: return RunFrame(line.frame);
        case Command::Styles: return RunStyles(line.styles);
        case Command::Preview: return RunPreview(line.preview);
    }
    return kExitUsage;
}

}  // namespace
}  // namespace tovincli

int main(int argc, char** argv) {
    using namespace tovincli;
    // Called first, before any other setup and before any picture is decoded.
    KeepPictureMemoryForReuse();
    CommandLine line;
    // Parsing comes before FreeImage, library-message and metadata setup, so a command-line
    // mistake exits with kExitUsage without starting any of them.
    try {
        line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        ReportError(error.what());
        return kExitUsage;
    }
    hostkit::InitialiseFreeImage();
    CatchLibraryMessages();
    InitialiseMetadata();
    RemoveTemporaryFilesOnInterrupt();
    return Run(line);
}
