/*
 * Turns one exam question into prompt text for AI models: explanations, an English-learning guide,
 * a video narration, a lab definition and shorter prompts for on-device use. The helpers in the
 * unnamed namespaces render the options, the answer and the fixed instructions, and the AiPrompts
 * functions join those pieces by plain concatenation, so the spaces and line breaks at the ends of
 * the literals are what separates them. Nothing is kept between calls except the constant texts in
 * practicalLabPrompt. The English-learning functions belong together: learnEnglishPrompt asks for
 * three named parts, learnEnglishSchema describes them as JSON fields, and learnEnglishGuide joins
 * the three texts into one Markdown page.
 */
#include "services/ai_prompts.h"

#include "services/ai_generator_service.h"

#include <QFile>
#include <QUrl>

namespace {

// Puts one option on each line without letters, unlike explanationDetails, which adds them. "None"
// stands for an absent list only; a list that is present but empty gives an empty string.
QString optionsJoined(const Question &question)
{
    return question.options ? question.options->join(QLatin1Char('\n')) : QStringLiteral("None");
}

// Only the content of each item goes into the array; its other data stays out of the prompt. As in
// optionsJoined, "None" means the list is absent.
QString draggablesJson(const Question &question)
{
    if (!question.draggables)
        return QStringLiteral("None");
    // Starting from an explicit array means a list with no items is still written as an array and
    // not as null.
    Json items = Json::array();
    for (const DragAndDropOption &item : *question.draggables)
        items.push_back(toStd(item.content));
    return QString::fromUtf8(dumpJson(items));
}

// Picks the instruction by exact, case-sensitive code, so "zh-tw" would not match "zh-TW". Any
// code not tested here, "en" included, ends at the English text. languageExplanationPrompt makes
// the opposite choice and falls back to Traditional Chinese, so a new language has to be added in
// both places.
QString explanationLanguageBlock(const QString &code)
{
    if (code == QLatin1String("zh-TW"))
        return QStringLiteral(
            "請針對目前的考試題目進行詳細的技術解析與選項說明。\n\n【解析格式要求】\n0. 你的解析內容最開頭「必須」包含此警語行：\"⚠️ [AI 產生的詳細解析，AI，有時可能會出錯。]\"\n1. 解析的內容架構與說明邏輯必須與英文版解析保持高度對齊：先說明題目背景與觀念，然後逐一詳細說明每個選項（如 A, B, C, D 等）為什麼是對的或是錯的。\n2. 必須完全使用「台灣繁體中文 (zh-TW)」撰寫，嚴禁使用中國大陸用語。\n3. 必須使用台灣專門的網路與資通訊技術標準術語，例如：\n   - router 翻譯為「路由器」\n   - switch 翻譯為「交換器」\n   - packet 翻譯為「封包」\n   - network 翻譯為「網路」\n   - subnet 翻譯為「子網路」\n   - port 翻譯為「埠」或「連接埠」\n   - IP address 翻譯為「IP 位址」\n   - routing table 翻譯為「路由表」\n   - frame 翻譯為「訊框」\n   - broadcast 翻譯為「廣播」\n   - multicast 翻譯為「群播」或「多播」\n   - gateway 翻譯為「閘道器」\n4. 解說方式要讓剛入門的學習者易於理解，若有其他重要專業術語，請在括號內附上英文原文（例如：虛擬區域網路 (VLAN)）。\n5. 請以乾淨的 Markdown 格式產出。不須包含任何問候語或額外無關文字。");
    if (code == QLatin1String("zh-CN"))
        return QStringLiteral(
            "请针对目前这个考试题目进行解析。解析最开头「必须」包含此警语行：\"⚠️ [AI 产生的详细解析，AI，有时可能会出错。]\"\n解析时请用刚学习者能够听的懂方式解说考题,若解说内容有专业名词请附上说明.请用 markdown 格式产出考题解析。");
    if (code == QLatin1String("ja"))
        return QStringLiteral(
            "この試験問題の詳細な解説を提供してください。解説の最初に「必須」で次の警告文を含めてください：\"⚠️ [AI が生成した詳細解説。AI は時として誤りを犯す可能性があります。]\"\n初心者が理解できるような方法で説明してください。専門用語がある場合は、説明を含めてください。解説はMarkdown形式で出力してください。");
    // The leading space matters: explanationSystemInstruction appends this text directly to the
    // persona with no separator of its own.
    return QStringLiteral(
        " Please provide a detailed analysis for the following exam question. The explanation MUST start with: \"⚠️ [AI-generated detailed explanation. AI may make mistakes sometimes.]\"\nExplain it in a way that a beginner can understand. If there are technical terms, please include explanations. Please output the analysis in Markdown format.");
}

// The rule shared by both explanations; `language` names the target language in the
// language explanation only.
QString consistencyRule(const QString &a, const QString &languageSuffix)
{
    // The answer is inserted three times: in the statement of fact, in the comparison, and in the
    // warning template the model is told to copy. The text starts without a line break, so callers
    // add the blank line before it.
    return QStringLiteral("[CRITICAL TRUTH & CONSISTENCY RULE]\n- The official correct answer for this question is: ") + a +
           QStringLiteral(".\n- Review the correct answer and compare it with your own reasoning. If your reasoning leads to an answer or conclusion that is different from or conflicts with the official correct answer (") +
           a + QStringLiteral("), you MUST append a warning section at the absolute bottom of your response in the target language") +
           languageSuffix + QStringLiteral(":\n🚨 [警告：AI 推導答案與官方正確答案不同]\n官方正確答案為：") + a +
           QStringLiteral("。\n我（AI）的推導與官方正確答案不同的原因：[Provide detailed reasons explaining the conflict].\n佐證資料：[You MUST provide specific, real reference sources, such as official protocols, Wikipedia URLs, Cisco documentation links, etc. so users can verify].\n(If you are unsure or cannot verify the conflict, you must state: \"此差異我無法提供確切佐證，原因為：...\")\n- If your reasoning is fully consistent with the official correct answer, DO NOT append this warning section.");
}

// Describes the answerable part of a question according to its type: lettered options, drag items
// with their targets, or reference commands. Both explanationPrompt and videoScriptPrompt embed
// the result, so a change in layout shows up in both.
QString explanationDetails(const Question &question)
{
    const QString a = AiPrompts::correctAnswerText(question);
    switch (question.type) {
    case QuestionType::SINGLE_CHOICE:
    case QuestionType::MULTIPLE_CHOICE: {
        // With no options to letter, the result is "None" alone and carries no answer line.
        if (!question.options || question.options->isEmpty())
            return QStringLiteral("None");
        QString details;
        // The letter is computed from the position: index 0 gives A and index 3 gives D, so the
        // second of two options reads "B. text". The order of the list therefore decides the
        // letters, and sorting or filtering it here would detach them from a correct answer that
        // is given as letters.
        for (qsizetype i = 0; i < question.options->size(); ++i)
            details += QChar(char16_t(u'A' + i)) + QStringLiteral(". ") + question.options->at(i) + QLatin1Char('\n');
        return details + QStringLiteral("\nCorrect Answer: ") + a + QLatin1Char('\n');
    }
    case QuestionType::DRAG_AND_DROP: {
        QString details;
        // An absent or empty list drops its whole line, so the model never sees a "Draggables:"
        // label with nothing after it. The targets below follow the same rule.
        if (question.draggables && !question.draggables->isEmpty()) {
            QStringList contents;
            for (const DragAndDropOption &item : *question.draggables)
                contents << item.content;
            details += QStringLiteral("Draggables: ") + contents.join(QStringLiteral(", ")) + QLatin1Char('\n');
        }
        if (question.targets && !question.targets->isEmpty()) {
            QStringList labels;
            for (const DropTarget &target : *question.targets)
                labels << target.label;
            details += QStringLiteral("Targets: ") + labels.join(QStringLiteral(", ")) + QLatin1Char('\n');
        }
        // The mappings line is written even when both lists above were left out.
        return details + QStringLiteral("Correct Mappings: ") + a + QLatin1Char('\n');
    }
    // Leaves the switch for the shared ending below, which a value outside the listed enumerators
    // would reach as well. As there is no default label, compilers that warn about unhandled
    // enumerators can point here when a question type is added.
    case QuestionType::SIMULATION:
        break;
    }
    // An absent solution and an empty one are folded into the same empty string, so both end up as
    // "None".
    const QString solution = question.practicalSolution.value_or(QString());
    return QStringLiteral("Reference CLI Commands / Solution: ") + (solution.isEmpty() ? QStringLiteral("None") : solution);
}

// Reads a whole file as UTF-8. A file that cannot be opened gives a null string and no error, so
// the caller's prompt simply lacks that text.
QString readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

namespace AiPrompts {

// The single place where the stored answer, a JSON value, becomes text. The explanations, the
// video script, the on-device prompts and the lab prompt all take it from here, so they quote the
// official answer in the same form.
QString correctAnswerText(const Question &question) { return textOf(question.correctAnswer); }

// Falls back to the id when the question has no number of its own: with id 57 and no number the
// result is "57". The text is therefore not proof that a number was set; practicalLabPrompt tests
// the field itself before it writes a "Question Number" line.
QString questionNumberText(const Question &question)
{
    return QString::number(question.questionNumber.value_or(question.id));
}

// Gives the same result as JavaScript's encodeURIComponent. QUrl would also encode the five
// characters in the exclude list, which the JavaScript function leaves alone. "What is OSPF?"
// becomes "What%20is%20OSPF%3F", and other scripts become the percent codes of their UTF-8 bytes.
// The output is plain ASCII, so fromLatin1 loses nothing.
QString encodeUriComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

// Holds everything about how to answer: persona, language, format and the consistency rule. The
// question text is not written out here; explanationPrompt supplies it, so the two are meant to be
// used as a pair.
QString explanationSystemInstruction(const Question &question, const QString &languageCode)
{
    return AiGeneratorService::getDynamicExpertPersona(question, languageCode) + explanationLanguageBlock(languageCode) +
           QStringLiteral("\n\n") + consistencyRule(correctAnswerText(question), QString());
}

// Carries the question only. It names no language, so used without explanationSystemInstruction it
// would leave the answer's language up to the model.
QString explanationPrompt(const Question &question)
{
    return QStringLiteral("Please provide a detailed analysis for the following exam question:\n\n**Question:**\n") + question.title +
           QStringLiteral("\n\n**Draggable Items / Options / Reference Commands:**\n") + explanationDetails(question) +
           QStringLiteral("\n\n---\nPlease generate the analysis based on the information above.\n");
}

// A complete prompt in one string, with persona, task, question data and rules together, so it
// needs no separate system instruction. An unknown language code produces a Traditional Chinese
// explanation, although the persona call still receives the code as given.
QString languageExplanationPrompt(const Question &question, const QString &languageCode)
{
    // These two defaults are the Traditional Chinese case, so "zh-TW" needs no branch below. Name
    // and instruction must change together, because name also goes into the consistency rule: a
    // mismatch would ask for the warning in one language and the explanation in another.
    QString name = QStringLiteral("Traditional Chinese (Taiwan, zh-TW)");
    QString instruction = QStringLiteral("請用繁體中文 (台灣，zh-TW) 寫作。");
    if (languageCode == QLatin1String("en")) {
        name = QStringLiteral("English (en)");
        instruction = QStringLiteral("Write completely in English.");
    } else if (languageCode == QLatin1String("ja")) {
        name = QStringLiteral("Japanese (ja)");
        instruction = QStringLiteral("日本語 (ja) で執筆してください。");
    } else if (languageCode == QLatin1String("zh-CN")) {
        name = QStringLiteral("Simplified Chinese (zh-CN)");
        instruction = QStringLiteral("请用简体中文 (zh-CN) 写作。");
    }
    const QString a = correctAnswerText(question);
    return AiGeneratorService::getDynamicExpertPersona(question, languageCode) +
           QStringLiteral(" Your task is to analyze the given exam question and generate a detailed, comprehensive explanation in ") + name +
           QStringLiteral(".\n\n") + instruction +
           QStringLiteral("\n\nYour explanation MUST include:\n0. MUST start with the disclaimer text: \"⚠️ [AI 產生的詳細解析，AI，有時可能會出錯。]\"\n1. A clear overview of the question stem and scenario.\n2. Step-by-step breakdown explaining why EACH option/choice (e.g. A, B, C, D) is CORRECT or INCORRECT.\n3. Relevant concept background knowledge and core principles.\n\nQuestion Details:\n- Question Number: ") +
           questionNumberText(question) + QStringLiteral("\n- Type: ") + questionTypeName(question.type) +
           QStringLiteral("\n- Question Text: ") + question.title + QStringLiteral("\n- Options: ") + optionsJoined(question) +
           QStringLiteral("\n- Correct Answer: ") + a + QStringLiteral("\n- Original Explanation (for context): ") + question.explanation +
           QStringLiteral("\n- Drag & Drop Data (if applicable): ") + draggablesJson(question) + QStringLiteral("\n\n") +
           consistencyRule(a, QStringLiteral(" (") + name + QLatin1Char(')')) +
           QStringLiteral("\n\nPlease output the explanation directly in clean, beautiful Markdown format. Do not wrap it in outer JSON structure, code block fences, or any other wrapper. Start directly with the Markdown content.\n");
}

// Asks for three study sections in Traditional Chinese about an English question, with speech,
// dictionary and translation links. Paths starting with a slash are appended to both base URLs, so
// they should be passed without a trailing slash.
QString learnEnglishPrompt(const Question &question, const QString &translateUrl, const QString &dictionaryUrl)
{
    // Works on a copy, because remove() changes the string in place. The prefixes are matched in
    // lower case, so upper-casing has to come last: "supabase-net101" becomes "NET101". If toUpper
    // ran first, none of the removals would match and the prefix would show up in the prompt as
    // the exam's name.
    const QString e = QString(question.examId)
                          .remove(QStringLiteral("supabase-"))
                          .remove(QStringLiteral("mongodb-powersync-"))
                          .remove(QStringLiteral("firebase-"))
                          .toUpper();
    // Both tests lower-case their text first, so "CCNA" in a title counts. The exam id is tested
    // in its raw form, prefix included. The result only chooses the sample label below and
    // switches no section of the prompt on or off.
    const bool cisco = question.examId.toLower().contains(QLatin1String("cisco")) ||
                       question.title.toLower().contains(QLatin1String("ccna"));
    const QString alt = cisco ? QStringLiteral("Cisco Alternative English Sentence") : e + QStringLiteral(" Alternative English Sentence");
    const QString q = question.title;
    // Trimmed before encoding so that stray spaces or line breaks around the title do not turn
    // into codes such as %20 or %0A at the ends of the links. The visible text further down still
    // uses the title as stored.
    const QString u = encodeUriComponent(q.trimmed());
    // The path is percent-encoded already. Passing it through encodeUriComponent would turn each %
    // into %25 and break the link. It ends in a slash so that a word can follow directly.
    const QString dictionaryEntry =
        dictionaryUrl + QStringLiteral("/zht/%E8%A9%9E%E5%85%B8/%E8%8B%B1%E8%AA%9E-%E6%BC%A2%E8%AA%9E-%E7%B9%81%E9%AB%94/");

    QString prompt = AiGeneratorService::getDynamicExpertPersona(question, QStringLiteral("en"));
    // The persona is requested in English and this text starts with a space to continue its last
    // sentence; the output language is set here, by the text itself.
    prompt += QStringLiteral(
        " You are also an expert English language tutor specializing in technical vocabulary and grammar for certification exams. Your task is to analyze the given exam question and generate three distinct, helpful learning features in Traditional Chinese (Taiwan, zh-TW).\n\n");
    // States the link rules once for the whole answer: single words get the dictionary link, while
    // phrases, sentences and hyphenated words get the translation link. The templates in part 1
    // repeat the same link shapes, so a change to either address pattern has to be made in both
    // places.
    prompt += QStringLiteral(
        "CRITICAL REQUIREMENT: TTS Click-to-Speak & Dictionary/Translation Integration\nFor every English sentence, core word, and example sentence, you MUST provide a click-to-speak Markdown link utilizing the `tts://speak?text=YOUR_URL_ENCODED_TEXT` custom protocol.\n- URL-encode the `text` parameter (replace spaces with %20, slashes / with %2F, question marks ? with %3F, etc. so it is a valid Markdown URL).\n- All English text parts (including every separate paragraph of the question text, all choices/options, vocabulary, CCNA questioning variations, example sentences, keys, values, and if it's a drag-and-drop question, all draggable source items (Tap or Drag) and target slot names (Drag here)) must have a speaker icon [🔊](tts://speak?text=...) next to them.\n- To enrich English learning experience, you MUST integrate external links right after the speaker icon:\n  * For SINGLE WORDS (e.g. core vocabulary, single-word keys/values): Append a dictionary link [📖](") +
              dictionaryEntry +
              QStringLiteral(
                  "WORD_TEXT) right next to it. Replace LOWERCASE_WORD with the actual lowercase English word. (Exception: If the single word contains a hyphen '-' such as 'spine-and-leaf', you MUST use the Google Translate link [🌐] instead of the dictionary link).\n  * For SENTENCES, PHRASES or MULTIPLE WORDS: Append a Google Translate link [🌐](") +
              translateUrl +
              QStringLiteral("/?sl=en&tl=zh-TW&text=URL_ENCODED_TEXT&op=translate) right next to it. Replace URL_ENCODED_TEXT with the URL-encoded sentence.\n\n");
    // The answer is full of Markdown links, and ordinary brackets next to them could be taken as
    // link syntax. The templates below already use the full-width forms demanded here, and must
    // keep to them, since a model tends to follow an example over a rule.
    prompt += QStringLiteral(
        "CRITICAL MARKDOWN & PUNCTUATION RULE:\nTo prevent Markdown rendering issues on mobile platforms (where nested brackets `[ ]` and `( )` can cause the parser to incorrectly hide words or phonetics as part of a link URL), you MUST strictly adhere to the following rules:\n- **No Half-Width Brackets for Descriptions**: Apart from the actual Markdown link syntaxes like `[🔊](...)`, `[🌐](...)`, and `[📖](...)`, you are ABSOLUTELY FORBIDDEN from using half-width brackets `[` or `]` or parentheses `(` or `)` in normal text.\n- **Full-Width Bracket Requirement**:\n  - Always wrap the core English words or phrases in **full-width black brackets `【` `】`** (e.g. `**【word】**`).\n  - Always wrap phonetics and parts of speech in **full-width parentheses `（` `）`** (e.g. `（/ipa/, noun）`).\n- **Full-Width Divider Requirement**: Use full-width vertical line `｜` for dividers in normal text, NOT the half-width pipe `|`.\n- **Full-Width Quotes**: Use Chinese full-width quotes `「` `」` instead of half-width double or single quotes for translations or explanations.\n\n");
    prompt += QStringLiteral("Question Details:\n- Question Number: ") + questionNumberText(question) + QStringLiteral("\n- Type: ") +
              questionTypeName(question.type) + QStringLiteral("\n- Question Text: ") + q + QStringLiteral("\n- Options: ") +
              optionsJoined(question) + QStringLiteral("\n- Original Explanation: ") + question.explanation +
              QStringLiteral("\n- Drag & Drop Data: ") + draggablesJson(question);
    // The quoted part names here and in the next block are the property names in
    // learnEnglishSchema, so renaming one means changing both. Only the link pair for the whole
    // question is filled in by code, with the encoded title used once for speech and once for
    // translation. The other links keep placeholders such as WORD_TEXT, because their words are
    // not known until the model has chosen them.
    prompt += QStringLiteral(
        "\n\nPlease output three parts formatted strictly in Markdown:\n 1. \"grammar_analysis\": Deep analysis of sentence grammar and core vocabulary.\n   - 英文文法與句子架構:\n     * 句子構成單位與片語 (Sentence Units & Phrases): Explain how the sentence is constructed, analyzing the role of single words, phrases (e.g. prepositional phrase 介係詞片語, participle phrase 分詞片語, infinitive phrase 不定詞片語, gerund phrase 動名詞片語) and clauses. You MUST explicitly write out the target English words or phrases first using the strict format:\n       - 點 (Words)： **【Actual English Word】** （/IPA/, Part of speech） ｜ [🔊](tts://speak?text=...) ｜ [📖](...) ： 「Traditional Chinese definition / explanation」\n       - 線 (Phrases)： **【Actual English Phrase】** （/IPA/） ｜ [🔊](tts://speak?text=...) ｜ [🌐](...) ： 「Traditional Chinese definition / explanation」\n       (Ensure the original English text is fully printed out and not hidden or replaced by only icons!)\n     * 句型結構判定 (Sentence Pattern): Classify the sentence under the 5 basic sentence patterns (S+V, S+V+O, S+V+C, S+V+IO+DO, S+V+O+C). You MUST use standard Taiwanese English grammar terminology to explain this:\n       - S + V: Subject + Verb, typically using 不及物動詞 (VI).\n       - S + V + O: Subject + Verb + Object, typically using 及物動詞 (VT).\n       - S + V + C: Subject + Verb + Complement (specifically 主詞補語 SC), typically using Be動詞 or 連繫動詞 (Linking Verb, such as seem, appear, feel).\n       - S + V + O1 + O2: Subject + Verb + Object 1 + Object 2 (間接受詞 IO & 直接受詞 DO), typically using 授與動詞 (Dative Verb, such as give, buy).\n       - S + V + O + OC: Subject + Verb + Object + Object Complement (受詞補語 OC, typically a noun, adjective, or participle).\n     * 整個句子發音： **【") +
              q + QStringLiteral("】** ｜ [🔊](tts://speak?text=") + u + QStringLiteral(") ｜ [🌐](") + translateUrl +
              QStringLiteral("/?sl=en&tl=zh-TW&text=") + u +
              QStringLiteral("&op=translate) ｜ （發音標記： /[Standard American English IPA transcription]/），with tips on linking and stress.\n     * ") +
              e + QStringLiteral(" 考試常用語句與變化") + QStringLiteral("： Common phrasing styles for this concept in ") + e +
              QStringLiteral(" exams, alternative questioning patterns. For each alternative pattern, you MUST explicitly write out the English text first using this format:\n       - **【") +
              alt + QStringLiteral("】** （/IPA/） ｜ [🔊](tts://speak?text=...) ｜ [🌐](") + translateUrl +
              QStringLiteral("/?sl=en&tl=zh-TW&text=...&op=translate) — 「Chinese translation」\n   - 核心單字解析: List 2-5 core or ") + e +
              QStringLiteral("-related words.\n     For each word, you MUST follow this format strictly:\n     * **【Actual English Word】** （/Actual Word IPA/, Actual Part of speech） ｜ [🔊](tts://speak?text=WORD_TEXT) ｜ [📖](") +
              dictionaryEntry + QStringLiteral("WORD_TEXT) ： 「Traditional Chinese definition」\n       * *") + e +
              QStringLiteral(" 常用說明與變化") + QStringLiteral("*： Explanation of how this word is used in ") + e +
              QStringLiteral(" context.\n       * *例句*： **【Actual English example sentence】** ｜ [🔊](tts://speak?text=URL_ENCODED_EXAMPLE_SENTENCE_TEXT) ｜ [🌐](") +
              translateUrl +
              QStringLiteral("/?sl=en&tl=zh-TW&text=URL_ENCODED_EXAMPLE_SENTENCE_TEXT&op=translate) ｜ （/Actual Example sentence IPA/） — 「Chinese translation」\n\n");
    // The first two bullets of part 3 ask for topic numbers from exam versions 1.1 and 2.0. The
    // model can look them up in the reference lists appended right after this text.
    prompt += QStringLiteral(
        " 2. \"speedrun_tips\": Instant test-taking speedrun strategies.\n    - 秒殺關鍵字:\n      Identify the key question features and correct answer features.\n      * For single-choice questions (單選題): Provide exactly 1 pair of:\n          - **題目關鍵特徵**： **【Actual English question keyword or phrase】** ｜ [🔊](tts://speak?text=...) （/IPA/）\n          - **正確答案特徵**： **【Actual English correct answer keyword or phrase】** ｜ [🔊](tts://speak?text=...) （/IPA/）\n      * For multiple-choice questions (多選題) and drag-and-drop questions (拖曳題): Provide multiple pairs matching the count of correct answers, structured as:\n          - **題目關鍵特徵 1**： **【Actual English first key feature】** ｜ [🔊](tts://speak?text=...) （/IPA/）\n          - **正確答案特徵 1**： **【Actual English first correct option keyword or match target】** ｜ [🔊](tts://speak?text=...) （/IPA/）\n          - **題目關鍵特徵 2**： **【Actual English second key feature】** ｜ [🔊](tts://speak?text=...) （/IPA/）\n          - **正確答案特徵 2**： **【Actual English second correct option keyword or match target】** ｜ [🔊](tts://speak?text=...) （/IPA/）\n      Note: DO NOT use labels like \"(Key)\" or \"(Value)\". Simply write \"**題目關鍵特徵**\" and \"**正確答案特徵**\".\n    - 直覺秒殺思維: Short, intuitive explanation on how to connect these key features to the correct answers instantly (in 0.5 seconds) and filter out distractors.\n\n 3. \"mindmap_markdown\": Question knowledge mapping.\n        - **CCNA v1.1 考試主題對齊**：主題編號與名稱（例如：1.2.c Spine-leaf）\n        - **CCNA v2.0 考試主題對齊**：主題編號與名稱（若在 v2.0 中此主題已移除或合併，請明確標示「在 v2.0 中此主題已移除/合併」並簡單說明原因，如：「在 v2.0 中此主題已移除（移除了網路拓撲架構特性說明）」）\n    - 題目知識結構圖 (Mermaid Code Block):\n      A beautifully structured Mermaid mindmap block starting with ```mermaid and closing with ```.\n    - 巢狀列表結構說明 (Markdown nested bullets):\n      Provide a clear tree representation of the mindmap using nested bullets so it is perfectly readable on all legacy devices.\n\n");
    // Appended for every question, whatever the value of cisco, and placed last so that the long
    // lists do not separate the instructions from the question.
    prompt += ccnaTopicsReference();
    return prompt;
}

// Describes an answer with three string fields, all of them required, under the names the prompt
// uses. In these nested braces, a list made up entirely of pairs that start with a string becomes
// an object, so {{"type", "STRING"}} means {"type": "STRING"}. With one pair of braces fewer it
// would become an array of two strings.
Json learnEnglishSchema()
{
    return Json{{"type", "OBJECT"},
                {"properties",
                 {{"grammar_analysis", {{"type", "STRING"}}},
                  {"speedrun_tips", {{"type", "STRING"}}},
                  {"mindmap_markdown", {{"type", "STRING"}}}}},
                {"required", Json::array({"grammar_analysis", "speedrun_tips", "mindmap_markdown"})}};
}

// The arguments follow the order of the headings; as all three are strings, the compiler will not
// notice a swap. The headings are the same ones that onDeviceSystemInstruction demands in learn
// mode, so both routes give pages of the same layout. An empty part keeps its heading.
QString learnEnglishGuide(const QString &grammarAnalysis, const QString &speedrunTips, const QString &mindmap)
{
    // Each part is trimmed so that the literals alone decide the spacing between sections. The
    // outer trim matters when the mind map is empty, as it removes the line break left after the
    // last heading.
    return (QStringLiteral("⚠️ [從考題中學習英文，AI，有時可能會出錯。]\n\n### 📚 [說文解字]\n") + grammarAnalysis.trimmed() +
            QStringLiteral("\n\n### ⚡ [刷題高手]\n") + speedrunTips.trimmed() + QStringLiteral("\n\n### 🗺️ [心智圖]\n") +
            mindmap.trimmed())
        .trimmed();
}

// Only the exact text "2.0" selects the newer list; any other value, an empty string included,
// gives version 1.1. The result is empty if the resource cannot be opened.
QString ccnaTopics(const QString &version)
{
    const QString file = version == QLatin1String("2.0") ? QStringLiteral(":/assets/ai/ccna_topics_v2_0.txt")
                                                         : QStringLiteral(":/assets/ai/ccna_topics_v1_1.txt");
    return readResource(file);
}

// Both version headings are written even when a list could not be read, so a failed read shows up
// as a heading with nothing below it.
QString ccnaTopicsReference()
{
    // Each resource ends in a line break, so one more gives the blank line between versions.
    return QStringLiteral("CCNA EXAM TOPICS REFERENCE:\n\n--- Cisco Solutions (200-301 CCNA) v1.1 ---\n") + ccnaTopics(QStringLiteral("1.1")) +
           QStringLiteral("\n--- Cisco Solutions (200-301 CCNA) v2.0 ---\n") + ccnaTopics(QStringLiteral("2.0"));
}

// Asks for plain spoken English because the text is read aloud, where Markdown marks or headings
// would be voiced or disturb the flow. The length target works out at about 150 words a minute:
// 450 words for three minutes. The consistency rule is left out, so no warning section is
// requested in the narration.
QString videoScriptPrompt(const Question &question)
{
    return AiGeneratorService::getDynamicExpertPersona(question, QStringLiteral("en")) +
           QStringLiteral(
               " Write the narration script of a spoken video lesson about the exam question below. The narration is read aloud by a text-to-speech voice, in plain English, and must last at least three minutes when spoken (about 450 words or more). Walk through the scenario, explain every option and why it is right or wrong, confirm the correct answer, and end with a short recap of the key concept. Output only the words to be spoken: no Markdown, no headings, no bullet points, no emojis, no stage directions.\n\nQuestion Number: ") +
           questionNumberText(question) + QStringLiteral("\nType: ") + questionTypeName(question.type) + QStringLiteral("\nQuestion: ") +
           question.title + QStringLiteral("\nOptions and answer:\n") + explanationDetails(question) + QStringLiteral("\nExplanation: ") +
           question.explanation + QLatin1Char('\n');
}

} // namespace AiPrompts

namespace AiPrompts {

namespace {

// Shorter counterpart of the two-argument version, for the on-device prompts. It has to stay below
// the functions that call the other one: a function of this name inside AiPrompts hides the one
// outside it, so if this stood above those calls they would no longer compile. It starts with its
// own blank line, so callers append it directly.
QString consistencyRule(const QString &answer)
{
    return QStringLiteral("\n\n[CRITICAL TRUTH & CONSISTENCY RULE]\n- The official correct answer is: ") + answer +
           QStringLiteral(".\n- If your reasoning leads to a different conclusion, you MUST append a warning section at the "
                          "absolute bottom:\n🚨 [警告：AI 推導答案與官方正確答案不同]\n官方正確答案為：") +
           answer +
           QStringLiteral("。\n我（AI）的推導不同的原因：[詳細說明原因]。\n佐證資料：[請提供確切 Cisco 官方網頁或 RFC 標準 URL]");
}

// An absent list gives an empty string here, not "None" as in optionsJoined, so the label before
// it is followed by nothing.
QString optionLines(const Question &question) { return question.options.value_or(QStringList()).join(QLatin1Char('\n')); }

} // namespace

// Learn mode ignores the language argument and works in Traditional Chinese, with an instruction
// that does not contain the answer; onDevicePrompt supplies that. Outside learn mode the official
// answer is part of the instruction itself. Both functions should be given the same learnMode
// value, or the instruction and the prompt will ask for different things.
QString onDeviceSystemInstruction(const Question &question, const QString &language, bool learnMode)
{
    const QString answer = correctAnswerText(question);
    if (learnMode)
        return AiGeneratorService::getDynamicExpertPersona(question, QStringLiteral("zh-TW")) +
               QStringLiteral(
                   " Your task is to analyze this IT exam question and output a detailed study guide in Traditional Chinese. "
                   "You MUST follow this exact Markdown structure:\n### 📚 [說文解字]\n(Provide a detailed vocabulary and grammar "
                   "analysis. For core technical English terms and vocabulary words, you MUST include: Word [KK phonetic symbol / "
                   "IPA symbol], parts of speech, Chinese meaning, and a usage example sentence.)\n\n### ⚡ [刷題高手]\n(Provide "
                   "key speedrun and exam tips to solve the question quickly.)\n\n### 🗺️ [心智圖]\n(Provide a structured mindmap "
                   "in Markdown format representing the core exam points.)");
    // Each variant starts with a space because it is joined directly to the persona. As in
    // explanationLanguageBlock, the codes must match exactly and anything else gets the English
    // text.
    QString block;
    if (language == QLatin1String("zh-TW"))
        block = QStringLiteral(
                    " 請針對目前的考試題目進行詳細的技術解析與選項說明。\n\n1. 必須完全使用「台灣繁體中文 (zh-TW)」撰寫，嚴禁使用中國大陸用語。"
                    "\n2. 必須使用台灣專門的網路與資通訊技術標準術語（如交換器、路由器、封包、子網路、IP位址、訊框等）。\n3. "
                    "逐一詳細說明每個選項（如 A, B, C, D 等）為什麼是對的或是錯的。\n4. 請以乾淨的 Markdown格式產出。\n5. 官方正確答案為：") +
                answer + QStringLiteral("。請確保你的答案與官方答案一致，若不一致，請在最下方特別註明原因並提供佐證。");
    else if (language == QLatin1String("zh-CN"))
        block = QStringLiteral(" 请针对目前这个考试题目进行解析,解析时请用刚学习者能够听的懂方式解说考题,若解说内容有专业名词请附上说明."
                               "请用 markdown 格式产出考题解析。请确保答案与官方答案一致：") +
                answer + QStringLiteral("。");
    else if (language == QLatin1String("ja"))
        block = QStringLiteral(" この試験問題の詳細な解説を提供してください。初心者が理解できるような方法で説明してください。"
                               "解説はMarkdown形式で出力してください。公式の正解と一致させてください：") +
                answer + QStringLiteral("。");
    else
        block = QStringLiteral(" Please provide a detailed analysis for the following exam question. Please output the analysis in "
                               "Markdown format. Match the official correct answer: ") +
                answer + QStringLiteral(".");
    return AiGeneratorService::getDynamicExpertPersona(question, language) + block;
}

// The counterpart to onDeviceSystemInstruction that carries the question. The answer appears
// twice, once as question data and once inside the consistency rule that closes both variants.
QString onDevicePrompt(const Question &question, const QString &language, bool learnMode)
{
    const QString answer = correctAnswerText(question);
    // The three section names match the headings in the learn-mode instruction, so a renamed
    // section has to change in both.
    if (learnMode)
        return QStringLiteral("請以繁體中文為這道題目寫一份「說文解字」（解析題目與選項中的關鍵英文文法、詞彙、國際音標/KK音標、中文解釋與模擬造句）、"
                              "「刷題高手」（快速解題技巧）和「心智圖」（Markdown 結構的考點分析）。\n\n考題題目：") +
               question.title + QStringLiteral("\n考題選項：") + optionLines(question) + QStringLiteral("\n正確答案為：") + answer +
               consistencyRule(answer);
    // The language goes in as the bare code, so "ja" reads "for this question in ja:".
    return QStringLiteral("Please generate detailed technical explanation for this question in ") + language +
           QStringLiteral(":\n\nQuestion: ") + question.title + QStringLiteral("\nOptions: ") + optionLines(question) +
           QStringLiteral("\nOfficial Correct Answer: ") + answer + consistencyRule(answer);
}

// Builds a request for a deployable lab as a single JSON object, in the order role, question,
// rules, output template. Unlike the other prompts it uses no generated persona; the role is fixed
// in the opening text.
QString practicalLabPrompt(const Question &question)
{
    QString block = QStringLiteral("Question ID: ") + QString::number(question.id) + QLatin1Char('\n');
    // Written only when the question has a number of its own. The id line above is always there,
    // so the model is never shown an id labelled as a number.
    if (question.questionNumber)
        block += QStringLiteral("Question Number: ") + QString::number(*question.questionNumber) + QLatin1Char('\n');
    block += QStringLiteral("Original Title / Scenario:\n") + question.title + QLatin1Char('\n');
    // Optional parts are left out along with their headings, so the model is not given an empty
    // "official" section to fill in or interpret.
    if (!question.explanation.isEmpty())
        block += QStringLiteral("Official Explanation:\n") + question.explanation + QLatin1Char('\n');
    if (question.practicalSolution && !question.practicalSolution->isEmpty())
        block += QStringLiteral("Practical Solution / CLI Script:\n") + *question.practicalSolution + QLatin1Char('\n');
    // Tests the JSON value itself, so only a null answer is skipped; an answer that is present but
    // empty still gets its heading.
    if (!question.correctAnswer.is_null())
        block += QStringLiteral("Correct Answer:\n") + correctAnswerText(question) + QLatin1Char('\n');

    static const QString opening = QStringLiteral(
        "You are a Cisco Certified Network Associate (CCNA) and Cisco Modeling Labs (CML 2.10) automated curriculum architect.\n"
        "Your task is to analyze the following CCNA practical/simulation exam question and create a dedicated, deployable CML Lab definition.\n\n");
    // Ends on purpose in the middle of a JSON string, right after ccna_lab_, so nothing may be
    // added after that point. The ban on configuring the solution in advance matters because the
    // question block above gives the model the correct answer.
    static const QString rules = QStringLiteral(
        "\n\nCRITICAL RULES & CONSTRAINTS:\n"
        "1. WHITELISTED NODES ONLY:\n"
        "   - ONLY use 'iol-xe' (Cisco IOL-XE Router) or 'ioll2-xe' (Cisco IOL-L2 Switch).\n"
        "   - STRICTLY PROHIBITED: IOSv, IOSv-L2, ASAv, or third-party VMs.\n"
        "2. 5-NODE LIMIT DEFENSE (CML Free 2.10 License Rules):\n"
        "   - In Cisco CML Free 2.10, the license limit is strictly 5 active nodes.\n"
        "   - ZERO-LICENSE EXEMPT NODES (Do NOT count against 5-node limit):\n"
        "     * 'unmanaged_switch' (Linux Bridge, basic L2 connectivity, no IOS/vCPU overhead)\n"
        "     * 'external_connector' (bridge to external/NAT network)\n"
        "   - NODES COUNTED AGAINST 5-NODE LIMIT:\n"
        "     * All Cisco IOL-XE ('iol-xe'), Cisco IOL-L2 ('ioll2-xe'), Linux/Server/Desktop nodes, and Docker container nodes "
        "(Net-Tools) count against the 5-node limit in CML Free!\n"
        "   - TOTAL COUNTED NODES MUST BE <= 5 (e.g. 2 routers + 2 switches, or up to 5 counted devices total). Unmanaged "
        "switches may be used freely to expand cabling if needed.\n"
        "3. ZERO-SPOILER INITIAL ENVIRONMENT:\n"
        "   - The initial configuration (nodes[].configuration) in topologyYaml MUST ONLY contain basic hostname, 'no ip "
        "domain lookup', and interface 'no shutdown' with physical cabling.\n"
        "   - DO NOT PRE-CONFIGURE the correct answer (e.g., DO NOT configure router ospf, DO NOT configure trunk allowed "
        "vlans, DO NOT configure LACP channel-group, DO NOT configure ACLs).\n"
        "   - The lab is for student testing, so the solution must be configured by the student!\n"
        "4. ORIGINAL ENGLISH PRESERVATION:\n"
        "   - Keep the original English title, scenario guidelines, and task instructions.\n"
        "   - Also provide traditional Chinese (繁體中文) translation for tasks.\n"
        "5. REAL INSPECTION & VERIFICATION COMMANDS:\n"
        "   - Provide concrete CLI inspection verification steps (e.g. 'show interfaces trunk', 'show etherchannel summary', "
        "'show ip route', 'show ip ospf neighbor', 'ping <ip>') and regex patterns (checkPattern) to verify student results.\n\n"
        "Please respond ONLY with a single valid JSON object in the following format (no markdown code blocks, no backticks):\n"
        "{\n"
        "  \"id\": \"ccna_lab_");
    // A raw literal: the template's JSON escapes (\n, \\s) go to the model as written.
    static const QString templateRest = QStringLiteral(R"TEMPLATE(",
  "title": "Short bilingual lab title",
  "titleEnglish": "Full English lab title",
  "domain": "CCNA Domain (e.g. 2.0 Network Access or 3.0 IP Connectivity)",
  "description": "Short overview description",
  "originalEnglishScenario": "Original English question text and guidelines",
  "durationMinutes": 20,
  "devices": ["SW-1", "SW-2", "SW-3", "SW-4"],
  "nodeDefinitionType": "ioll2-xe",
  "topologyYaml": "lab:\n  title: ...\nnodes:\n  - id: n0\n    label: SW-1\n    node_definition: ioll2-xe\n    image_definition: ioll2-xe-17-18-02\n    configuration: |\n      hostname SW-1\n      no ip domain lookup\nlinks:\n  - [n0, n1]",
  "taskInstructions": ["【任務 1】英文任務 1 (繁體中文翻譯 1)", "【任務 2】英文任務 2 (繁體中文翻譯 2)"],
  "taskInstructionsEnglish": ["Task 1: Original English instruction", "Task 2: Original English instruction"],
  "verificationSteps": [
    {
      "targetNode": "SW-1",
      "command": "show interfaces trunk",
      "fallbackCommand": "show running-config interface Ethernet0/1",
      "checkPattern": "Ethernet0/1\\s+.*\\s+99\\s+",
      "remediationHelp": "SW-1 Ethernet0/1 Native VLAN must be set to 99.",
      "points": 25
    }
  ],
  "gradingRules": [
    {
      "id": "rule_1",
      "targetNode": "SW-1",
      "description": "SW-1 Native VLAN 99 check",
      "checkPattern": "switchport trunk native vlan 99",
      "remediationAction": "Enter interface Ethernet0/1 and execute: switchport trunk native vlan 99",
      "points": 25
    }
  ]
})TEMPLATE");
    // The number completes the id left open by rules, and templateRest starts with the closing
    // quote: question 42 yields "id": "ccna_lab_42". Without a question number the id is used, so
    // the value is never blank. The raw literal needs its TEMPLATE delimiter because the sample
    // text contains a closing parenthesis directly followed by a quote, which would end an
    // undelimited raw string early.
    return opening + block + rules + questionNumberText(question) + templateRest;
}

} // namespace AiPrompts
