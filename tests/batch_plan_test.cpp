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

// Creates or truncates the file with one byte; the temporary stream closes at the end of the
// statement, so the file is complete before the next step looks at it.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Each picture as "path below folder|its sub-folder".
std::vector<std::string> Labels(const std::vector<InputPicture>& pictures, const fs::path& folder) {
    // Normalising first makes different spellings of one path compare equal. For example, a label
    // "/t/DCIM/./b-sub/x.tif" under the folder "/t/DCIM" with the sub-folder "b-sub" gives
    // "b-sub/x.tif|b-sub".
    std::vector<std::string> labels;
    for (const InputPicture& picture : pictures)
        labels.push_back(fs::path(picture.label).lexically_normal().lexically_relative(folder).string() +
                         "|" + picture.subFolder.string());
    return labels;
}

TEST(InputCheckTest, NonFilesAreRefusedWithoutBeingOpened) {
    TempDir temp;
    const fs::path fifo = temp / "pipe.jpg";
    // Mode 0600 is enough for the owner to read it. Nothing else in the test means anything
    // without the pipe, so it stops here on failure.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Touch(temp / "photo.jpg");
    fs::create_directories(temp / "folder");
    // Opening the pipe for reading would block with no writer: asked on a thread
    // of its own, left behind should it hang, so that the hang shows as a failure.
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    // The promise is shared so that it outlives this test if the detached thread is still blocked
    // when the test returns.
    auto reasons = promise->get_future();
    // Every path is captured by value, so the detached thread never refers to the TempDir or its
    // members after the test has gone.
    std::thread([promise, fifo, folder = temp / "folder", missing = temp / "missing.jpg",
                 photo = temp / "photo.jpg"] {
        // The reasons are listed in the same order as the expected vector below: the pipe, the
        // device, the folder, the missing file, then the regular file.
        promise->set_value({
            tovincli::UnreadableInputReason(fifo.string()),
            tovincli::UnreadableInputReason("/dev/null"),
            tovincli::UnreadableInputReason(folder.string()),
            tovincli::UnreadableInputReason(missing.string()),
            tovincli::UnreadableInputReason(photo.string()),
        });
    }).detach();
    // If no answer comes within 20 seconds, the failed ASSERT returns at once. The thread stays
    // blocked in the background and the test reports the hang.
    ASSERT_EQ(reasons.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a named pipe was opened";
    // Only the regular file is given no reason, so it is the only input accepted.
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
    // This output folder sits inside the walked tree and is passed to the second scan so that its
    // old.png is left out.
    fs::create_directories(top / "framed");  // the output folder, inside
    // The text file, the dot-file and the .AAE file appear nowhere in the expected list, so the
    // walk must leave them out as well as framed/old.png.
    for (const char* name : {"z.jpg", "a.PNG", "notes.txt", ".hidden.jpg", "IMG_1.AAE",
                             "b-sub/x.tif", "b-sub/deeper/y.jpg", "a-sub/w.heic",
                             "framed/old.png"})
        Touch(top / name);

    // Without recursion a folder is refused as a whole, and its reason points at -r.
    const auto flat = tovincli::ScanInputs({top.string()}, false, {});
    EXPECT_TRUE(flat.pictures.empty());
    ASSERT_EQ(flat.refused.size(), 1u);
    EXPECT_NE(flat.refused[0].reason.find("-r"), std::string::npos);

    // The folder is given, then z.jpg by itself, then a.PNG spelt through "..". Each of the two
    // files still appears only once.
    const auto walked = tovincli::ScanInputs(
        {top.string(), (top / "z.jpg").string(), (temp / "DCIM/../DCIM/a.PNG").string()}, true,
        top / "framed");
    EXPECT_TRUE(walked.refused.empty());
    // Files given directly, or lying at the top of the walked folder, have an empty sub-folder.
    // The walked sub-folders follow in name order, so a-sub comes before b-sub and b-sub comes
    // before b-sub/deeper.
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
    // The symbolic link target is relative to the link's own folder, so c.jpg points at a.jpg
    // beside it.
    fs::create_symlink("a.jpg", top / "c.jpg");
    Touch(top / "2024-01" / "x.jpg");
    fs::create_hard_link(top / "2024-01" / "x.jpg", top / "2024-02" / "x.jpg");

    // a.jpg is given three ways (plain, through ".", and through "2024-01/.."). It collapses to
    // one entry, while the hard link b.jpg and the symbolic link c.jpg stay separate.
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
    // Outputs are gathered into a set relative to the temporary folder, so neither the group order
    // nor the absolute location matters.
    std::set<fs::path> outputs;
    for (const auto& group : plan.work)
        for (const PictureTask& task : group) outputs.insert(task.output.lexically_relative(temp.path()));
    // Each walked sub-folder is carried below the output folder, which keeps the two hard-linked
    // x.jpg files apart.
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
    // The trailing "." still names the same folder. The message quotes that folder as it was
    // given.
    const std::string problem =
        tovincli::OutputFolderProblem({"x.jpg", in}, true, temp / "in" / "." );
    EXPECT_NE(problem.find("is the folder -r frames (" + in + ")"), std::string::npos) << problem;
    // An output folder nested inside the framed folder, or one that does not exist yet, is no
    // problem.
    EXPECT_EQ(tovincli::OutputFolderProblem({in}, true, temp / "in" / "framed"), "");
    EXPECT_EQ(tovincli::OutputFolderProblem({in}, true, temp / "missing"), "");
    EXPECT_EQ(tovincli::OutputFolderProblem({in}, false, temp / "in"), "")
        << "without -r the folder itself is refused, with its own reason";
}

TEST(ResultNameTest, TemplateFieldsAndTheirProblems) {
    // The fields are given in this order: name, style, extension, then the values for {dir} and
    // {srcext}. An empty template acts as "{name}.{ext}".
    EXPECT_EQ(tovincli::ResultName("", {"IMG_1", "Film", "png", "", ""}), "IMG_1.png");
    EXPECT_EQ(tovincli::ResultName("{style}-{name}.{ext}", {"IMG_1", "Film", "jpg", "", ""}),
              "Film-IMG_1.jpg");
    // A field used twice is filled in both times: "{name}{name}_x.{ext}" with the name "a" gives
    // "aa_x.tif".
    EXPECT_EQ(tovincli::ResultName("{name}{name}_x.{ext}", {"a", "S", "tif", "", ""}), "aa_x.tif");
    EXPECT_EQ(tovincli::ResultName("{dir}/{name}-{srcext}.{ext}", {"IMG_1", "S", "png", "a/b", "HEIC"}),
              "a/b/IMG_1-HEIC.png");

    // The predicate passes only names longer than ".png" that end in it, so ".png" alone fails.
    // The name "png" with no dot fails too, which is why "{name}/{ext}" is refused.
    const auto fitsPng = [](const std::string& name) {
        return name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
    };
    // Each case pairs a pattern with a phrase its problem must contain. An empty phrase means the
    // pattern must be accepted. The literal ".png" in "{name}-{style}.png" satisfies the predicate
    // just as {ext} does.
    const std::pair<std::string, std::string> cases[] = {
        {"{name}.{ext}", ""},
        {"{name}-{style}.png", ""},
        {"{name}/{ext}", "do not end in .png"},
        {"{dir}/{name}-{srcext}.{ext}", ""},
        {"{style}/{name}.{ext}", ""},
        {"../{name}.{ext}", "leads out of the output folder"},
        {"{dir}/../{name}.{ext}", "leads out of the output folder"},
        {"/{name}.{ext}", "leads out of the output folder"},
        {"{dir}/", "do not end in .png"},
        {"{nmae}.{ext}", "unknown field"},
        {"{name.{ext}", "unknown field"},
        {"{name}.jpg", "do not end in .png"},
        {"{name}", "do not end in .png"},
    };
    for (const auto& [pattern, problem] : cases) {
        // Matching a phrase rather than the whole text lets the message carry more detail, such as
        // the field that was not recognised.
        const std::string found = tovincli::NameTemplateProblem(pattern, "Film", "png", fitsPng);
        if (problem.empty()) EXPECT_EQ(found, "") << pattern;
        else EXPECT_NE(found.find(problem), std::string::npos) << pattern << ": " << found;
    }
}

InputPicture Picture(const std::string& path, const std::string& subFolder = {}) {
    // One string fills both path fields and the stem becomes the name. The remaining fields start
    // as zero or empty, and tests set the ones they rely on.
    return InputPicture{path, path, fs::path(path).stem().string(), subFolder, 0, 0, "", ""};
}

// Each group becomes one inner vector of inputs, in plan order, so the expected value shows both
// the grouping and the order.
std::vector<std::vector<std::string>> WorkInputs(const tovincli::BatchPlan& plan) {
    std::vector<std::vector<std::string>> inputs;
    for (const auto& group : plan.work) {
        inputs.emplace_back();
        for (const PictureTask& task : group) inputs.back().push_back(task.input);
    }
    return inputs;
}

TEST(PlanBatchTest, PicturesWantingOneNameShareOneEntryAndExistingResultsAreSkipped) {
    // IMG_0003's result already exists, so it is skipped. old.png exists too but is wanted by two
    // pictures, so it becomes a clash over a kept result instead.
    const std::set<fs::path> existing{"out/IMG_0003.png", "out/sub/old.png"};
    tovincli::FileQueries files;
    files.exists = [&](const fs::path& path) { return existing.count(path) > 0; };
    std::vector<InputPicture> pictures{
        Picture("DCIM/IMG_0001.AAE"), Picture("DCIM/IMG_0001.JPG"), Picture("DCIM/IMG_0002.HEIC"),
        Picture("DCIM/IMG_0002.JPG"), Picture("DCIM/IMG_0003.JPG"), Picture("sub/old.jpg", "sub"),
        Picture("sub/old.tif", "sub"), Picture("out/self.png"), Picture("out/other.png"),
        Picture("out/other.jpg")};
    // The comma operator sets both fields. Device 1 with inodes 1 to 10 makes every picture a
    // separate file.
    for (size_t i = 0; i < pictures.size(); ++i) pictures[i].device = 1, pictures[i].inode = i + 1;
    // Each picture's identity is its number in the list; a path is the picture it names.
    files.identity = [&pictures](const fs::path& path, dev_t& device, ino_t& inode) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (pictures[i].label != path) continue;
            device = 1;
            inode = i + 1;
            return true;
        }
        return false;
    };

    const tovincli::NamingRule naming{"out", "", "Film", "png", false};
    const tovincli::BatchPlan plan = tovincli::PlanBatch(pictures, naming, files);
    // IMG_0001's .AAE and .JPG want one name and share one group, and so do IMG_0002's pair.
    // Neither group is given a name yet; the tasks wait until the pictures are decoded.
    EXPECT_EQ(WorkInputs(plan),
              (std::vector<std::vector<std::string>>{
                  {"DCIM/IMG_0001.AAE", "DCIM/IMG_0001.JPG"},
                  {"DCIM/IMG_0002.HEIC", "DCIM/IMG_0002.JPG"}}))
        << "no name is taken before a picture is decoded";
    ASSERT_EQ(plan.skipped.size(), 1u);
    EXPECT_EQ(plan.skipped[0].output, "out/IMG_0003.png");
    // Two pictures wanting a kept result: decoded again, so the clash is said on every run.
    ASSERT_EQ(plan.clashesOverKeptResults.size(), 1u);
    EXPECT_EQ(plan.clashesOverKeptResults[0].size(), 2u);
    EXPECT_EQ(plan.clashesOverKeptResults[0][1].input, "sub/old.tif");
    // All three pictures inside "out" are refused. Two of them would overwrite a picture of the
    // batch that is itself an input.
    ASSERT_EQ(plan.refused.size(), 3u);
    EXPECT_EQ(plan.refused[0].input, "out/self.png");
    EXPECT_EQ(plan.refused[0].reason, "its result out/self.png would replace the picture itself");
    EXPECT_EQ(plan.refused[2].reason,
              "its result out/other.png would replace out/other.png, a picture of this batch");

    // With the replace flag on, IMG_0003 and the old.jpg/old.tif pair rejoin the work as the third
    // and fourth groups. The "sub" sub-folder puts their result at out/sub/old.png.
    const tovincli::BatchPlan replacing =
        tovincli::PlanBatch(pictures, {"out", "", "Film", "png", true}, files);
    EXPECT_TRUE(replacing.skipped.empty());
    EXPECT_EQ(replacing.work.size(), 4u);
    EXPECT_EQ(replacing.work[2][0].output, "out/IMG_0003.png");
    EXPECT_EQ(replacing.work[3][1].output, "out/sub/old.png");
}

// A picture as ScanInputs gives it: {dir} is the folder it was named in, or
// below a folder given with -r.
InputPicture Named(const std::string& path, const std::string& folder, const std::string& subFolder = {}) {
    InputPicture picture = Picture(path, subFolder);
    picture.folder = folder;
    const std::string extension = fs::path(path).extension().string();
    // The dot is dropped, so "IMG_0001.HEIC" gives "HEIC". A name with no extension gives an empty
    // {srcext}.
    picture.sourceExtension = extension.empty() ? "" : extension.substr(1);
    return picture;
}

TEST(PlanBatchTest, DirAndSrcextKeepPicturesApartAndAClashNamesTheFieldThatWould) {
    // Nothing exists and no path matches a picture, so only naming decides the groups and
    // refusals.
    tovincli::FileQueries nothing;
    nothing.exists = [](const fs::path&) { return false; };
    nothing.identity = [](const fs::path&, dev_t&, ino_t&) { return false; };
    std::vector<InputPicture> pictures{
        Named("DCIM/IMG_0001.JPG", "DCIM"), Named("DCIM/IMG_0001.HEIC", "DCIM"),
        Named("a/x.jpg", "a"),          Named("b/x.jpg", "b"),
        Named("x.jpg", ""),             Named("top/deep/er/y.png", "deep/er", "deep/er"),
        Named("../up/z.jpg", "../up"),  Named("/abs/w.jpg", "/abs")};
    // Distinct inodes on device 0 make each entry its own file.
    for (size_t i = 0; i < pictures.size(); ++i) pictures[i].inode = i + 1;

    // Each group is shown as its first output plus its size, so "out/x.png x3" means three
    // pictures want that name. The inputs of refused pictures follow.
    const auto outputs = [&](const std::string& nameTemplate) {
        const tovincli::BatchPlan plan =
            tovincli::PlanBatch(pictures, {"out", nameTemplate, "Film", "png", false}, nothing);
        std::vector<std::string> names;
        for (const auto& group : plan.work) names.push_back(group.front().output.string() + " x" + std::to_string(group.size()));
        for (const tovincli::Refusal& refusal : plan.refused) names.push_back("refused " + refusal.input);
        return names;
    };
    // y.png's folder and sub-folder are both "deep/er", yet its result is out/deep/er/y-png.png
    // rather than that folder twice.
    EXPECT_EQ(outputs("{dir}/{name}-{srcext}.{ext}"),
              (std::vector<std::string>{"out/DCIM/IMG_0001-JPG.png x1", "out/DCIM/IMG_0001-HEIC.png x1",
                                        "out/a/x-jpg.png x1", "out/b/x-jpg.png x1", "out/x-jpg.png x1",
                                        "out/deep/er/y-png.png x1", "refused ../up/z.jpg",
                                        "refused /abs/w.jpg"}))
        << "an empty {dir} adds no folder; a -r sub-folder is not added twice; .. and absolute folders are refused";
    // Without {dir}, "../up" and "/abs" are not refused. Their pictures land directly in out.
    EXPECT_EQ(outputs("{name}.{ext}"),
              (std::vector<std::string>{"out/IMG_0001.png x2", "out/x.png x3", "out/deep/er/y.png x1",
                                        "out/z.png x1", "out/w.png x1"}))
        << "without {dir}, results go where they did";

    // Which field keeps two pictures apart: one the template lacks whose values differ.
    const tovincli::BatchPlan plan =
        tovincli::PlanBatch(pictures, {"out", "", "Film", "png", false}, nothing);
    const auto clash = [](const PictureTask& a, const PictureTask& b, const std::string& nameTemplate) {
        // The earlier task goes second, as the full reason below shows. Only the hint after "; "
        // is kept, and it is empty when there is none.
        const std::string reason = tovincli::ClashReason(b, a, nameTemplate);
        const size_t at = reason.find("; ");
        return at == std::string::npos ? std::string() : reason.substr(at + 2);
    };
    const auto& iphone = plan.work[0];  // IMG_0001.JPG, IMG_0001.HEIC
    const auto& folders = plan.work[1];  // a/x.jpg, b/x.jpg, x.jpg
    EXPECT_EQ(clash(iphone[0], iphone[1], ""), "--name with {srcext} keeps both");
    EXPECT_EQ(clash(folders[0], folders[1], ""), "--name with {dir} keeps both");
    // {dir} is already in the template, so there is nothing left to suggest and no hint is given.
    EXPECT_EQ(clash(folders[0], folders[1], "{dir}-{name}.{ext}"), "");
    // Folder and {srcext} ("JPG" against "jpg") also differ here, yet {name} is the field named.
    EXPECT_EQ(clash(iphone[0], folders[0], "same.{ext}"), "--name with {name} keeps both");
    EXPECT_EQ(tovincli::ClashReason(iphone[1], iphone[0], ""),
              "its result out/IMG_0001.png is already the result of DCIM/IMG_0001.JPG; --name with "
              "{srcext} keeps both");
}

TEST(ProgressLineTest, FitsEveryWidthAndKeepsTheCount) {
    // Every width from 1 to 120 is tried with no progress, with partial progress, and with all
    // 1234 done.
    for (int columns = 1; columns <= 120; ++columns) {
        for (const size_t done : {size_t{0}, size_t{7}, size_t{1234}}) {
            const std::string line = tovincli::ProgressLine(done, 1234, 3.5, columns);
            // The line must leave the last column free. std::max keeps that limit at zero for a
            // width of one column.
            EXPECT_LE(static_cast<int>(line.size()), std::max(columns - 1, 0))
                << columns << " columns: " << line;
            const std::string count = std::to_string(done) + "/1234";
            // The count must survive whenever the width exceeds its length. For "1234/1234" (nine
            // characters) that means ten columns or more.
            if (columns > static_cast<int>(count.size())) {
                EXPECT_NE(line.find(count), std::string::npos) << columns << ": " << line;
            }
        }
    }
    // At 40 columns the bar gets 28 cells between its brackets. Half done gives 14 '#' and 14 '.',
    // and with the space and "617/1234" the line is 39 characters, exactly columns minus one.
    EXPECT_EQ(tovincli::ProgressLine(617, 1234, 10, 40), "[##############..............] 617/1234");
    // With 200 columns the bar still stops at 30 cells, 15 filled. The check therefore covers only
    // the bracketed bar and the space after it.
    EXPECT_EQ(tovincli::ProgressLine(617, 1234, 10, 200).substr(0, 33),
              "[###############...............] ");
}

}  // namespace
}  // namespace tovintest
