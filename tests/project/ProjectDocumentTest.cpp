// What a project archive holds: its members, the manifest, the document's text form and its
// elements; the member names of sources; how the open resolves a member name.

#include "ProjectTestSupport.h"

#include "project/ProjectArchive.h"
#include "project/ProjectDocument.h"
#include "support/ProcessorFixture.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace zorvi::projecttest;
namespace zp = zorvi::project;

namespace
{
// One save, unpacked, with views taken from it: the sorted member names, the raw text of
// project.xml and its parsed tree. The folder sits behind a unique_ptr, so the struct can be
// returned by value while the unpacked files stay with it; `root` is null when the text does not
// parse.
struct SavedProject
{
    std::unique_ptr<zp::Directory> unpacked = std::make_unique<zp::Directory>();
    juce::StringArray members;
    juce::String text;
    std::unique_ptr<juce::XmlElement> root;
};

// Saves the processor to `target`, then reads the result back from disk, so the tests judge the
// written archive rather than the processor's state. A failed save is reported by EXPECT and not
// ASSERT, because gtest's fatal checks cannot be used in a function that returns a value.
SavedProject saveAndUnpack (Processor& processor, const juce::File& target)
{
    SavedProject project;
    EXPECT_EQ (save (processor, target), "");
    zp::readZip (target, project.unpacked->getFolder(), false, {});
    // Only files are listed, so the folders "media" and "sources" never count as members
    // themselves.
    for (const auto& file : project.unpacked->getFolder().findChildFiles (juce::File::findFiles, true))
        project.members.add (file.getRelativePathFrom (project.unpacked->getFolder()));
    // The folder scan promises no order. The case-sensitive sort goes by character code, which
    // puts "media/1-raw.wav" before "media/1.wav", since '-' comes before '.'.
    project.members.sort (false);
    project.text = project.unpacked->getFolder().getChildFile ("project.xml").loadFileAsString();
    project.root = juce::parseXML (project.text);
    return project;
}

// Builds a silent two-channel sample of 16 frames that sits wholly in slot 0. With `withRaw` it
// also gets a raw capture of 32 frames, and both start positions (4 and 8) lie inside those
// frames.
Processor::CapturedSample makeSample (int sourceOrder, bool withRaw)
{
    Processor::CapturedSample sample;
    sample.audio.writable().setSize (2, 16);
    // setSize leaves new memory unset, so the clear gives the buffer defined contents.
    sample.audio.writable().clear();
    sample.sampleRate = 48000.0;
    sample.sourceOrder = sourceOrder;
    sample.slotChannelStarts[0] = 0;
    sample.slotChannelCounts[0] = 2;
    if (withRaw)
    {
        sample.raw.writable().setSize (2, 32);
        sample.raw.writable().clear();
        sample.liveSourceStartSearchSample = 4;
        sample.sourceZeroStartSample = 8;
    }
    return sample;
}

// Counts direct children only; an element of the same tag nested deeper is not found.
int countChildren (const juce::XmlElement& parent, const char* tag)
{
    int count = 0;
    for (auto* child : parent.getChildIterator())
        count += child->hasTagName (tag) ? 1 : 0;
    return count;
}
} // namespace

// Catches an empty project that gains members or loses an always-present element.
TEST (ProjectDocument, AnEmptyProjectHoldsTheManifestAndTheDocumentOnly)
{
    zorvi::test::ScopedTemporaryFolder folder;
    auto processor = zorvi::test::makePreparedProcessor();
    const auto project = saveAndUnpack (*processor, folder.get().getChildFile ("empty.zorvi"));

    // The whole list is compared, so an extra member fails as surely as a missing one.
    EXPECT_EQ (project.members, juce::StringArray ({ "manifest.json", "project.xml" }));
    ASSERT_NE (project.root, nullptr);
    const auto& root = *project.root;
    EXPECT_EQ (root.getTagName(), "ZORVI_PROJECT");
    EXPECT_EQ (root.getChildByName ("PUNCH"), nullptr);
    EXPECT_EQ (countChildren (root, "SAMPLE"), 0);
    ASSERT_NE (root.getChildByName ("DYNAMICS"), nullptr);
    EXPECT_NE (root.getChildByName ("DYNAMICS")->getChildByName ("APPLIED"), nullptr);
    ASSERT_NE (root.getChildByName ("IMPORT"), nullptr);
    // IMPORT is written even with nothing imported; it just has no children.
    EXPECT_EQ (root.getChildByName ("IMPORT")->getNumChildElements(), 0);
    EXPECT_NE (root.getChildByName ("MIDI"), nullptr);

    const auto* matrix = root.getChildByName ("MATRIX");
    ASSERT_NE (matrix, nullptr);
    ASSERT_EQ (matrix->getNumAttributes(), 144);
    for (int i = 0; i < 144; ++i)
    {
        // Attributes are read by position, so this checks the order of the cells as well as their
        // presence. With no samples each cell holds -1, the index for "no sample".
        EXPECT_EQ (matrix->getAttributeName (i), "cell_" + juce::String (i));
        EXPECT_EQ (matrix->getAttributeValue (i), "-1");
    }

    const juce::StringArray children { "ZORVI_QUENDAL_STATE", "EDITOR", "DYNAMICS", "MATRIX", "IMPORT", "MIDI" };
    // The count is asserted first because getChildElement gives null past the end, and the loop
    // dereferences what it returns.
    ASSERT_EQ (root.getNumChildElements(), children.size());
    for (int i = 0; i < children.size(); ++i)
        EXPECT_EQ (root.getChildElement (i)->getTagName(), children[i]);

    // Expected order of the root's attributes: these 14, ten offlineNoise_ entries,
    // nextSourceOrder, then ten route_ entries, 35 in all. An attribute added, dropped or moved in
    // the writer has to be changed here too.
    juce::StringArray rootOrder { "version", "product", "sourceMode", "captureMode", "review", "stopped", "retakeStart",
                                  "retakeNext", "retakeEnd", "lastRecording", "preserveAssignments", "importedSlotMask",
                                  "offlineRetrigger", "noiseMask" };
    for (int s = 0; s < 10; ++s)
        rootOrder.add ("offlineNoise_" + juce::String (s));
    rootOrder.add ("nextSourceOrder");
    for (int s = 0; s < 10; ++s)
        rootOrder.add ("route_" + juce::String (s));
    ASSERT_EQ (root.getNumAttributes(), rootOrder.size());
    for (int i = 0; i < rootOrder.size(); ++i)
        EXPECT_EQ (root.getAttributeName (i), rootOrder[i]);
    EXPECT_EQ (root.getStringAttribute ("version"), "3");
    EXPECT_EQ (root.getStringAttribute ("product"), "zorvi-quendal");
}

// Catches a manifest that differs between projects or gains a line break, and a document written
// in another text form than the framework's default one.
TEST (ProjectDocument, ManifestAndDocumentTextForm)
{
    zorvi::test::ScopedTemporaryFolder folder;
    auto processor = zorvi::test::makePreparedProcessor();
    const auto project = saveAndUnpack (*processor, folder.get().getChildFile ("empty.zorvi"));

    const auto manifest = readBytes (project.unpacked->getFolder().getChildFile ("manifest.json"));
    // Counts the bytes on disk. The text is plain ASCII, one byte per character, so a trailing
    // line break or a byte order mark would raise the 91.
    EXPECT_EQ (manifest.getSize(), 91u);
    EXPECT_EQ (manifest.toString(), juce::String (zp::projectManifestText));
    // The line above compares the file with the constant; this one pins the constant itself, so an
    // edit to it cannot pass unnoticed.
    EXPECT_EQ (juce::String (zp::projectManifestText),
               "{\"format\":\"zorvi\",\"version\":3,\"product\":\"zorvi-quendal\",\"state\":\"project.xml\",\"undo\":false}");

    EXPECT_TRUE (project.text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<ZORVI_PROJECT "));
    EXPECT_TRUE (project.text.endsWith ("</ZORVI_PROJECT>\r\n"));
    // Once the "\r\n" pairs are gone, a '\n' still present must have stood alone: "a\r\nb\nc"
    // becomes "ab\nc" and is found at index 2.
    EXPECT_EQ (project.text.replace ("\r\n", "").indexOfChar ('\n'), -1);
}

// Catches media members named or present wrongly: one processed member per sample, a raw member
// and attribute only where a raw capture has frames.
TEST (ProjectDocument, MediaMembersFollowTheLibrary)
{
    zorvi::test::ScopedTemporaryFolder folder;
    auto processor = zorvi::test::makePreparedProcessor();
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        processor->samples.push_back (makeSample (0, false));
        // Only the middle sample has a raw capture, which shows that a raw member takes its
        // sample's number: it is "1-raw", not "0-raw" as the first raw capture.
        processor->samples.push_back (makeSample (1, true));
        processor->samples.push_back (makeSample (2, false));
    }
    const auto project = saveAndUnpack (*processor, folder.get().getChildFile ("three.zorvi"));

    EXPECT_EQ (project.members, juce::StringArray ({ "manifest.json", "media/0.wav", "media/1-raw.wav", "media/1.wav", "media/2.wav", "project.xml" }));
    juce::StringArray raws;
    // "none" stands in for an absent attribute only. A raw attribute written empty would give
    // "media/0.wav|" and fail.
    for (auto* sample : project.root->getChildWithTagNameIterator ("SAMPLE"))
        raws.add (sample->getStringAttribute ("audio") + "|" + sample->getStringAttribute ("raw", "none"));
    EXPECT_EQ (raws, juce::StringArray ({ "media/0.wav|none", "media/1.wav|media/1-raw.wav", "media/2.wav|none" }));
}

// Catches source members that lose their extension or number, and a SOURCE name with a folder.
TEST (ProjectDocument, SourcesKeepTheirExtensionsAndNames)
{
    zorvi::test::ScopedTemporaryFolder folder;
    auto processor = zorvi::test::makePreparedProcessor();
    const juce::Array<juce::File> stems { folder.get().getChildFile ("a.wav"), folder.get().getChildFile ("b.aiff"),
                                          folder.get().getChildFile ("plain") };
    // The stems hold plain text, not audio, so the check on "sources/1.aiff" below shows that the
    // save copies a source's bytes as they are.
    for (const auto& stem : stems)
        stem.replaceWithText ("stem bytes of " + stem.getFileName());
    {
        const std::lock_guard<std::mutex> lock (processor->importMutex);
        processor->importedSourceFiles = stems;
    }
    const auto project = saveAndUnpack (*processor, folder.get().getChildFile ("sources.zorvi"));

    EXPECT_TRUE (project.members.contains ("sources/0.wav"));
    EXPECT_TRUE (project.members.contains ("sources/1.aiff"));
    EXPECT_TRUE (project.members.contains ("sources/2"));
    EXPECT_EQ (project.unpacked->getFolder().getChildFile ("sources/1.aiff").loadFileAsString(), "stem bytes of b.aiff");
    juce::StringArray sources;
    for (auto* source : project.root->getChildByName ("IMPORT")->getChildWithTagNameIterator ("SOURCE"))
        sources.add (source->getStringAttribute ("path") + "|" + source->getStringAttribute ("name"));
    EXPECT_EQ (sources, juce::StringArray ({ "sources/0.wav|a.wav", "sources/1.aiff|b.aiff", "sources/2|plain" }));
}

// Catches a member name built from anything but the source's number and its storable extension.
TEST (ProjectDocument, SourceMemberNames)
{
    const juce::File base ("/music/stems");
    // The extension keeps its capitals, while the file's own name, space included, is replaced by
    // the number.
    EXPECT_EQ (zp::sourceMemberName (2, base.getChildFile ("Kick In.WAV")), "sources/2.WAV");
    EXPECT_EQ (zp::sourceMemberName (0, base.getChildFile ("room")), "sources/0");
    EXPECT_EQ (zp::sourceMemberName (1, base.getChildFile ("take.flac")), "sources/1.flac");
    // Extensions a member name cannot hold are left off; the copy is then read by its content.
    EXPECT_EQ (zp::sourceMemberName (1, base.getChildFile ("take.backup-1")), "sources/1");
    // An extension that does not fit is dropped whole, dot included, not cut to a shorter one.
    EXPECT_EQ (zp::sourceMemberName (1, base.getChildFile ("take.verylongext")), "sources/1");
}

// Catches a matrix written only inside the matrix size or with cells in the wrong order.
TEST (ProjectDocument, MatrixCellsAreWrittenForAll144Entries)
{
    zorvi::test::ScopedTemporaryFolder folder;
    auto processor = zorvi::test::makePreparedProcessor();
    processor->setMatrixDimensions (3, 2);
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        // Six samples fill the 3 by 2 matrix and make index 5, used below, the last valid one.
        for (int n = 0; n < 6; ++n)
            processor->samples.push_back (makeSample (n, false));
        for (auto& cell : processor->matrixTable)
            cell.sampleIndex = -1;
        // The table has a fixed stride of 12 whatever the matrix size, so this is entry 2 + 12 =
        // 14. A writer that used the current width of 3 would put it at 2 + 3 = 5.
        processor->matrixTable[2 + 12 * 1].sampleIndex = 5;
    }
    const auto project = saveAndUnpack (*processor, folder.get().getChildFile ("matrix.zorvi"));
    const auto* matrix = project.root->getChildByName ("MATRIX");
    EXPECT_EQ (matrix->getIntAttribute ("cell_14"), 5);
    for (int i = 0; i < 144; ++i)
    {
        // getIntAttribute returns 0 for a missing attribute, so a cell that was not written fails
        // against -1 too.
        EXPECT_EQ (matrix->getIntAttribute ("cell_" + juce::String (i)), i == 14 ? 5 : -1) << i;
    }
}

//==============================================================================
// Catches a member name from the document that reaches outside the staging folder, names the
// document itself or a member of the other kind, or a file that is not there.
TEST (ProjectDocument, MemberNamesResolveOnlyToTheirOwnKind)
{
    zp::Directory staging;
    const auto& folder = staging.getFolder();
    folder.getChildFile ("media").createDirectory();
    folder.getChildFile ("sources").createDirectory();
    folder.getChildFile ("media/0.wav").replaceWithText ("x");
    // The same file name exists in both folders, so only the kind asked for can tell the two
    // members apart.
    folder.getChildFile ("sources/0.wav").replaceWithText ("x");
    folder.getChildFile ("project.xml").replaceWithText ("x");
    // A folder under a well-formed member name: it exists, yet it must be refused because it is
    // not a file.
    folder.getChildFile ("media/7.wav").createDirectory();

    EXPECT_EQ (zp::resolveProjectMember (folder, "media/0.wav", zp::MemberKind::media), folder.getChildFile ("media/0.wav"));
    EXPECT_EQ (zp::resolveProjectMember (folder, "sources/0.wav", zp::MemberKind::source), folder.getChildFile ("sources/0.wav"));

    // Several of these would reach something real if merely joined to the folder:
    // "media/../project.xml" leads to the document, "media//0.wav" to the valid member, and
    // getChildFile takes an absolute path such as "/etc/passwd" as it stands. "media/1.wav" is
    // well formed but absent.
    for (const auto* name : { "", "media/1.wav", "sources/0.wav", "project.xml", "../media/0.wav", "media/../project.xml",
                              "/etc/passwd", "media/0.wav/", "media//0.wav", "media/7.wav", "media/00.wav" })
    {
        // EXPECT_THROW checks only the exception's type. The inner catch compares the message,
        // then rethrows so that the outer check still sees the exception.
        EXPECT_THROW (
            {
                try
                {
                    zp::resolveProjectMember (folder, name, zp::MemberKind::media);
                }
                catch (const std::runtime_error& e)
                {
                    EXPECT_STREQ (e.what(), "Missing project media");
                    throw;
                }
            },
            std::runtime_error)
            << name;
    }
    EXPECT_THROW (zp::resolveProjectMember (folder, "media/0.wav", zp::MemberKind::source), std::runtime_error);
}
