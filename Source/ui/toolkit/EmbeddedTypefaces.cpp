#include "ui/toolkit/EmbeddedTypefaces.h"
#include "ui/toolkit/ScaledDialogs.h"
#include "BinaryData.h"

namespace
{
// Holds the two embedded typefaces for the program's lifetime: one instance, built on first use.
struct PluginTypefaceRegistry
{
    PluginTypefaceRegistry()
    {
        regular = createTypeface ("InterRegular_ttf");
        bold = createTypeface ("InterBold_ttf");
    }

    static juce::Typeface::Ptr createTypeface (const char* resourceName)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (resourceName, size);
        if (data == nullptr || size <= 0)
            return {};
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }

    juce::Typeface::Ptr regular;
    juce::Typeface::Ptr bold;
};

PluginTypefaceRegistry& getPluginTypefaceRegistry()
{
    static PluginTypefaceRegistry registry;
    return registry;
}

// JUCE resolves every font through the default look-and-feel. This one answers the default
// sans-serif name and "Inter" with the embedded faces, and, as the look of every alert window (they
// have no other), draws an alert's icon beside its text. It is deleted with JUCE's other shutdown
// objects, and stops being the default first.
class EmbeddedTypefaceLookAndFeel final : public juce::LookAndFeel_V4,
                                          private juce::DeletedAtShutdown
{
public:
    ~EmbeddedTypefaceLookAndFeel() override
    {
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        instance() = nullptr;
    }

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override
    {
        const auto name = font.getTypefaceName();
        if (name == juce::Font::getDefaultSansSerifFontName() || name == "Inter")
        {
            auto& registry = getPluginTypefaceRegistry();
            if (auto face = font.isBold() ? registry.bold : registry.regular)
                return face;
        }
        return LookAndFeel_V4::getTypefaceForFont (font);
    }

    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&, juce::TextLayout& textLayout) override
    {
        zorvi::ui::drawAlertBoxWithIconBeside (g, alert, textLayout, getAlertWindowButtonHeight());
    }

    static EmbeddedTypefaceLookAndFeel*& instance()
    {
        static EmbeddedTypefaceLookAndFeel* current = nullptr;
        return current;
    }
};
} // namespace

namespace zorvi::ui
{
bool installEmbeddedInterTypefaces()
{
    auto& registry = getPluginTypefaceRegistry();
    if (registry.regular == nullptr || registry.bold == nullptr)
        return false;

    auto*& lookAndFeel = EmbeddedTypefaceLookAndFeel::instance();
    if (lookAndFeel == nullptr)
    {
        lookAndFeel = new EmbeddedTypefaceLookAndFeel();
        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel);
    }
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("Inter");
    juce::Typeface::clearTypefaceCache();
    return true;
}

juce::Typeface::Ptr getEmbeddedInterTypeface (bool bold)
{
    auto& registry = getPluginTypefaceRegistry();
    return bold ? registry.bold : registry.regular;
}
} // namespace zorvi::ui
