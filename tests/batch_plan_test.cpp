// The tovin command's planning of a batch, called directly: inputs looked at
// without being opened, result names, clashes, skips, and the progress line.
#include "batch_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "progress.h"
#include "test_support.h"

namespace tovintest {
namespace {

using tovincli::InputPicture;
using tovincli::PictureTask;

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Each picture as "path below folder|its sub-folder".
std::vector<std::string> Labels(const std::vector<InputPicture>& pictures, const fs::path& folder) {
    std::vector<std::string> labels;
    for (const InputPicture& picture : pictures)
        labels.push_back(fs::path(picture.label).lexically_normal().lexically_relative(folder).string() +
                         "|" + picture.subFolder.string());
    return labels;
}

TEST(InputCheckTest, NonFilesAreRefusedWithoutBeingOpened) {
    TempDir temp;
    const fs::path fifo = temp / "pipe.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Touch(temp / "photo.jpg");
    fs::create_directories(temp / "folder");
    // Opening the pipe for reading would block with no writer: asked on a thread
    // of its own, left behind should it hang, so that the hang shows as a failure.
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    auto reasons = promise->get_future();
    std::thread([promise, fifo, folder = temp / "folder", missing = temp / "missing.jpg",
                 photo = temp / "photo.jpg"] {
        promise->set_value({
            tovincli::UnreadableInputReason(fifo.string()),
            tovincli::UnreadableInputReason("/dev/null"),
            tovincli::UnreadableInputReason(folder.string()),
            tovincli::UnreadableInputReason(missing.string()),
            tovincli::UnreadableInputReason(photo.string()),
        });
    }).detach();
    ASSERT_EQ(reasons.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a named pipe was opened";
    EXPECT_EQ(reasons.get(), (std::vector<std::string>{
                                 "is a named pipe, not a file",
                                 "is a device, not a file",
                                 "is a folder (-r frames the pictures in it and below it)",
                                 "No such file or directory",
                                 "",
                             }));
}

TEST(InputCheckTest, FoldersGiveTheirPicturesSortedAndEachFileOnce) {
    TempDir temp;
    const fs::path top = temp / "DCIM";
    fs::create_directories(top / "b-sub" / "deeper");
    fs::create_directories(top / "a-sub");
    fs::create_directories(top / "framed");  // the output folder, inside
    for (const char* name : {"z.jpg", "a.PNG", "notes.txt", ".hidden.jpg", "IMG_1.AAE",
                             "b-sub/x.tif", "b-sub/deeper/y.jpg", "a-sub/w.heic",
                             "framed/old.png"})
        Touch(top / name);

    const auto flat = tovincli::ScanInputs({top.string()}, false, {});
    EXPECT_TRUE(flat.pictures.empty());
    ASSERT_EQ(flat.refused.size(), 1u);
    EXPECT_NE(flat.refused[0].reason.find("-r"), std::string::npos);

    const auto walked = tovincli::ScanInputs(
        {top.string(), (top / "z.jpg").string(), (temp / "DCIM/../DCIM/a.PNG").string()}, true,
        top / "framed");
    EXPECT_TRUE(walked.refused.empty());
    EXPECT_EQ(Labels(walked.pictures, top),
              (std::vector<std::string>{"a.PNG|", "z.jpg|", "a-sub/w.heic|a-sub",
                                        "b-sub/x.tif|b-sub", "b-sub/deeper/y.jpg|b-sub/deeper"}))
        << "pictures by name before sub-folders; a name given again, however spelt, is kept once";
}

// Hard links and symbolic links are names of their own: each gets its result,
// as in a tree of backups that share their files. Only the same name given
// twice (however spelt) is framed once.
TEST(InputCheckTest, EveryNameOfAFileIsAPictureOfItsOwn) {
    TempDir temp;
    const fs::path top = temp / "photos";
    fs::create_directories(top / "2024-01");
    fs::create_directories(top / "2024-02");
    Touch(top / "a.jpg");
    fs::create_hard_link(top / "a.jpg", top / "b.jpg");
    fs::create_symlink("a.jpg", top / "c.jpg");
    Touch(top / "2024-01" / "x.jpg");
    fs::create_hard_link(top / "2024-01" / "x.jpg", top / "2024-02" / "x.jpg");

    const auto given = tovincli::ScanInputs(
        {(top / "a.jpg").string(), (top / "." / "a.jpg").string(), (top / "b.jpg").string(),
         (top / "c.jpg").string(), (top / "2024-01/../a.jpg").string()},
        false, {});
    EXPECT_TRUE(given.refused.empty());
    EXPECT_EQ(Labels(given.pictures, top), (std::vector<std::string>{"a.jpg|", "b.jpg|", "c.jpg|"}));

    const auto walked = tovincli::ScanInputs({top.string()}, true, {});
    EXPECT_EQ(Labels(walked.pictures, top),
              (std::vector<std::string>{"a.jpg|", "b.jpg|", "c.jpg|", "2024-01/x.jpg|2024-01",
                                        "2024-02/x.jpg|2024-02"}));

    // Each name its own result.
    const tovincli::BatchPlan plan =
        tovincli::PlanBatch(walked.pictures, {temp / "framed", "", "Film", "png", false});
    std::set<fs::path> outputs;
    for (const auto& group : plan.work)
        for (const PictureTask& task : group) outputs.insert(task.output.lexically_relative(temp.path()));
    EXPECT_EQ(outputs, (std::set<fs::path>{"framed/a.png", "framed/b.png", "framed/c.png",
                                           "framed/2024-01/x.png", "framed/2024-02/x.png"}));
    EXPECT_TRUE(plan.refused.empty());
}

// -o naming the very folder -r frames would frame nothing (the output folder is
// left out of the walk): a usage error that says so. A folder inside it is fine.
TEST(InputCheckTest, AnOutputFolderThatIsTheFolderFramedIsAProblem) {
    TempDir temp;
    fs::create_directories(temp / "in" / "framed");
    const std::string in = (temp / "in").string();
    const std::string problem =
        tovincli::OutputFolderProblem({"x.jpg", in}, true, temp / "in" / "." );
    EXPECT_NE(problem.find("is the folder -r frames (" + in + ")"), std::string::npos) << problem;
    EXPECT_EQ(tovincli::OutputFolderProblem({in}, true, temp / "in" / "framed"), "");
    EXPECT_EQ(tovincli::OutputFolderProblem({in}, true, temp / "missing"), "");
    EXPECT_EQ(tovincli::OutputFolderProblem({in}, false, temp / "in"), "")
        << "without -r the folder itself is refused, with its own reason";
}

TEST(ResultNameTest, TemplateFieldsAndTheirProblems) {
    EXPECT_EQ(tovincli::ResultName("", "IMG_1", "Film", "png"), "IMG_1.png");
    EXPECT_EQ(tovincli::ResultName("{style}-{name}.{ext}", "IMG_1", "Film", "jpg"),
              "Film-IMG_1.jpg");
    EXPECT_EQ(tovincli::ResultName("{name}{name}_x.{ext}", "a", "S", "tif"), "aa_x.tif");

    const auto fitsPng = [](const std::string& name) {
        return name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
    };
    const std::pair<std::string, std::string> cases[] = {
        {"{name}.{ext}", ""},
        {"{name}-{style}.png", ""},
        {"{name}/{ext}", "holds a /"},
        {"{nmae}.{ext}", "unknown field"},
        {"{name.{ext}", "unknown field"},
        {"{name}.jpg", "do not end in .png"},
        {"{name}", "do not end in .png"},
    };
    for (const auto& [pattern, problem] : cases) {
        const std::string found = tovincli::NameTemplateProblem(pattern, "Film", "png", fitsPng);
        if (problem.empty()) EXPECT_EQ(found, "") << pattern;
        else EXPECT_NE(found.find(problem), std::string::npos) << pattern << ": " << found;
    }
}

InputPicture Picture(const std::string& path, const std::string& subFolder = {}) {
    return InputPicture{path, path, fs::path(path).stem().string(), subFolder, 0, 0};
}

std::vector<std::vector<std::string>> WorkInputs(const tovincli::BatchPlan& plan) {
    std::vector<std::vector<std::string>> inputs;
    for (const auto& group : plan.work) {
        inputs.emplace_back();
        for (const PictureTask& task : group) inputs.back().push_back(task.input);
    }
    return inputs;
}

TEST(PlanBatchTest, PicturesWantingOneNameShareOneEntryAndExistingResultsAreSkipped) {
    const std::set<fs::path> existing{"out/IMG_0003.png", "out/sub/old.png"};
    tovincli::FileQueries files;
    files.exists = [&](const fs::path& path) { return existing.count(path) > 0; };
    std::vector<InputPicture> pictures{
        Picture("DCIM/IMG_0001.AAE"), Picture("DCIM/IMG_0001.JPG"), Picture("DCIM/IMG_0002.HEIC"),
        Picture("DCIM/IMG_0002.JPG"), Picture("DCIM/IMG_0003.JPG"), Picture("sub/old.jpg", "sub"),
        Picture("sub/old.tif", "sub"), Picture("out/self.png"), Picture("out/other.png"),
        Picture("out/other.jpg")};
    for (size_t i = 0; i < pictures.size(); ++i) pictures[i].device = 1, pictures[i].inode = i + 1;
    // Each picture's identity is its number in the list; a path is the picture it names.
    files.identity = [&pictures](const fs::path& path, dev_t& device, ino_t& inode) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (pictures[i].path != path) continue;
            device = 1;
            inode = i + 1;
            return true;
        }
        return false;
    };

    const tovincli::NamingRule naming{"out", "", "Film", "png", false};
    const tovincli::BatchPlan plan = tovincli::PlanBatch(pictures, naming, files);
    EXPECT_EQ(WorkInputs(plan),
              (std::vector<std::vector<std::string>>{
                  {"DCIM/IMG_0001.AAE", "DCIM/IMG_0001.JPG"},
                  {"DCIM/IMG_0002.HEIC", "DCIM/IMG_0002.JPG"}}))
        << "no name is taken before a picture is decoded";
    ASSERT_EQ(plan.skipped.size(), 3u);
    EXPECT_EQ(plan.skipped[0].output, "out/IMG_0003.png");
    EXPECT_EQ(plan.skipped[2].input, "sub/old.tif") << "a later picture wanting a skipped name";
    ASSERT_EQ(plan.refused.size(), 3u);
    EXPECT_EQ(plan.refused[0].input, "out/self.png");
    EXPECT_EQ(plan.refused[0].reason, "its result out/self.png would replace the picture itself");
    EXPECT_EQ(plan.refused[2].reason,
              "its result out/other.png would replace out/other.png, a picture of this batch");

    const tovincli::BatchPlan replacing =
        tovincli::PlanBatch(pictures, {"out", "", "Film", "png", true}, files);
    EXPECT_TRUE(replacing.skipped.empty());
    EXPECT_EQ(replacing.work.size(), 4u);
    EXPECT_EQ(replacing.work[2][0].output, "out/IMG_0003.png");
    EXPECT_EQ(replacing.work[3][1].output, "out/sub/old.png");
}

TEST(ProgressLineTest, FitsEveryWidthAndKeepsTheCount) {
    for (int columns = 1; columns <= 120; ++columns) {
        for (const size_t done : {size_t{0}, size_t{7}, size_t{1234}}) {
            const std::string line = tovincli::ProgressLine(done, 1234, 3.5, columns);
            EXPECT_LE(static_cast<int>(line.size()), std::max(columns - 1, 0))
                << columns << " columns: " << line;
            const std::string count = std::to_string(done) + "/1234";
            if (columns > static_cast<int>(count.size())) {
                EXPECT_NE(line.find(count), std::string::npos) << columns << ": " << line;
            }
        }
    }
    EXPECT_EQ(tovincli::ProgressLine(617, 1234, 10, 40), "[##############..............] 617/1234");
    EXPECT_EQ(tovincli::ProgressLine(617, 1234, 10, 200).substr(0, 33),
              "[###############...............] ");
}

}  // namespace
}  // namespace tovintest
