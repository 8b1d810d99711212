/*
 * Google Test checks that the built VST3 bundle loads on Linux and that its plug-in factory
 * reports the expected vendor data and class table. Each Vst3Factory test opens the bundle's
 * binary in its fixture and fails at SetUp if that does not work. The standalone bundle test
 * checks the bundle's folder and exported symbols on a module it opens itself. The class table is
 * compared record by record through all three factory interfaces against expectedClasses,
 * including the class ID both as the SDK prints it and as raw bytes.
 */
#include <gtest/gtest.h>

#include "TamoBundle.h"
#include "TestHome.h"
#include "Vst3Module.h"

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/vsttypes.h>

using namespace Steinberg;

namespace
{
    juce::String fromUtf16 (const char16* text)
    {
        // The SDK's char16 strings are UTF-16, so they are read through JUCE's UTF-16 character
        // pointer.
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    // The class ID as its 16 bytes lie in memory, in hex.
    juce::String bytesOf (const TUID cid)
    {
        // A group size of 0 means no separators, so the 16 bytes become 32 hex digits that can be
        // compared with printedId.
        return juce::String::toHexString (cid, sizeof (TUID), 0).toUpperCase();
    }

    // The class ID as the SDK prints it.
    juce::String printed (const TUID cid)
    {
        // Room for 32 hex digits plus the terminating null.
        char8 text[33] {};
        FUID::fromTUID (cid).toString (text);
        return juce::String (text);
    }

    // category selects the class record, id2 is the second 32-bit word of the expected class ID,
    // and printedId is the whole ID in hex.
    struct ExpectedClass
    {
        const char* category;
        uint32 id2;
        const char* printedId;
    };

    // Both classes carry the manufacturer code 'Hlbk' and the plug-in code 'Tamo' in
    // their last eight bytes.
    const ExpectedClass expectedClasses[] =
    {
        { "Audio Module Class",         0x9182FAEB, "ABCDEF019182FAEB486C626B54616D6F" },
        { "Component Controller Class", 0x1234ABCD, "ABCDEF011234ABCD486C626B54616D6F" },
    };

    struct Vst3Factory : ::testing::Test
    {
        // Declared before module, so home is constructed before the module is opened and destroyed
        // after it.
        TestHome home;
        Vst3Module module { TamoBundle::binary() };

        void SetUp() override
        {
            // An ASSERT failing in SetUp skips the test body, so the bodies can use getFactory
            // without checking the module again.
            ASSERT_TRUE (module.isOpen()) << module.getError();
        }
    };
}

TEST (Vst3Bundle, ModuleSitsInTheLinuxLayoutAndExportsItsEntryPoints)
{
    TestHome home;

    ASSERT_TRUE (TamoBundle::folder().isDirectory());
    EXPECT_EQ (TamoBundle::folder().getFileName(), "TAMO.vst3");
    // The bundle lookup must arrive at the same file the TAMO_VST3_BINARY macro names.
    EXPECT_EQ (TamoBundle::binary(), juce::File (TAMO_VST3_BINARY));
    ASSERT_TRUE (TamoBundle::binary().existsAsFile());

    Vst3Module module (TamoBundle::binary());
    ASSERT_TRUE (module.isOpen()) << module.getError();

    EXPECT_NE (module.findSymbol ("GetPluginFactory"), nullptr);
    EXPECT_NE (module.findSymbol ("ModuleEntry"), nullptr);
    EXPECT_NE (module.findSymbol ("ModuleExit"), nullptr);

    // InitDll and ExitDll are the Windows names of the module entry points.
    EXPECT_EQ (module.findSymbol ("InitDll"), nullptr);
    EXPECT_EQ (module.findSymbol ("ExitDll"), nullptr);
}

TEST_F (Vst3Factory, FactoryInfo)
{
    PFactoryInfo info;
    ASSERT_EQ (module.getFactory()->getFactoryInfo (&info), kResultOk);

    EXPECT_STREQ (info.vendor, "Hollowbrook");
    EXPECT_GT (std::strlen (info.url), 0u);
    EXPECT_GT (std::strlen (info.email), 0u);
    // 16 is the value of PFactoryInfo::kUnicode, so together the two checks say flags holds
    // exactly that one flag.
    EXPECT_EQ (info.flags, 16);
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
}

TEST_F (Vst3Factory, ClassTable)
{
    auto* factory = module.getFactory();
    ASSERT_EQ (factory->countClasses(), 2);

    // FUnknownPtr queries the factory for each newer interface and is null when the factory does
    // not implement it.
    FUnknownPtr<IPluginFactory2> factory2 (factory);
    FUnknownPtr<IPluginFactory3> factory3 (factory);
    ASSERT_TRUE (factory2 != nullptr);
    ASSERT_TRUE (factory3 != nullptr);

    // The SDK version is the one of the SDK copy the plug-in is built against.
    EXPECT_STREQ (kVstVersionString, "VST 3.7.2");

    for (int32 index = 0; index < 2; ++index)
    {
        const auto& expected = expectedClasses[index];
        SCOPED_TRACE (expected.category);

        PClassInfo info;
        PClassInfo2 info2;
        PClassInfoW infoW;
        ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);
        ASSERT_EQ (factory2->getClassInfo2 (index, &info2), kResultOk);
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &infoW), kResultOk);

        EXPECT_STREQ (info.name, "TAMO");
        EXPECT_STREQ (info.category, expected.category);
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        // Checking the number as well as the constant pins the exact value.
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);

        EXPECT_STREQ (info2.name, "TAMO");
        EXPECT_STREQ (info2.category, expected.category);
        EXPECT_EQ (info2.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (info2.classFlags, 0u);
        EXPECT_STREQ (info2.subCategories, "Fx|Tools");
        EXPECT_STREQ (info2.vendor, "Hollowbrook");
        EXPECT_STREQ (info2.version, "0.2.0");
        EXPECT_STREQ (info2.sdkVersion, kVstVersionString);

        EXPECT_EQ (fromUtf16 (infoW.name), "TAMO");
        EXPECT_STREQ (infoW.category, expected.category);
        EXPECT_EQ (infoW.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (infoW.classFlags, 0u);
        EXPECT_STREQ (infoW.subCategories, "Fx|Tools");
        EXPECT_EQ (fromUtf16 (infoW.vendor), "Hollowbrook");
        EXPECT_EQ (fromUtf16 (infoW.version), "0.2.0");
        EXPECT_EQ (fromUtf16 (infoW.sdkVersion), kVstVersionString);

        // The same class ID in all three records: the FUID {ABCDEF01, id2, 'Hlbk', 'Tamo'},
        // printed the same way on every platform.
        const FUID expectedId (0xABCDEF01,
                               expected.id2,
                               juce::ByteOrder::bigEndianInt ("Hlbk"),
                               juce::ByteOrder::bigEndianInt ("Tamo"));

        // bigEndianInt reads the four characters in order as one big-endian word, so the FUID's
        // last two words keep those characters in their written order.
        EXPECT_TRUE (FUID::fromTUID (info.cid) == expectedId);
        EXPECT_EQ (printed (info.cid), expected.printedId);
        EXPECT_EQ (bytesOf (info.cid), expected.printedId); // Linux keeps the FUID's bytes in order
        // The plain, version 2 and Unicode records must carry byte-identical IDs.
        EXPECT_EQ (std::memcmp (info.cid, info2.cid, sizeof (TUID)), 0);
        EXPECT_EQ (std::memcmp (info.cid, infoW.cid, sizeof (TUID)), 0);
    }
}
