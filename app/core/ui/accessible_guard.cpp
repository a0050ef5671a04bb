#include "core/ui/accessible_guard.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTextBoundaryFinder>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

namespace {

// The object whose own (Qt's) interface is being made: the factory stays out of that.
thread_local QObject *makingOwnInterface = nullptr;

// Far beyond any screen, and far enough from the integer limits that Qt's point
// arithmetic (global to local, viewport offsets) cannot overflow.
constexpr int farOff = 1 << 24;

bool onAnyScreen(int x, int y) { return x > -farOff && x < farOff && y > -farOff && y < farOff; }

bool inRange(int value, int size) { return value >= 0 && value < size; }

class GuardedAccessible final : public QAccessibleInterface,
                                public QAccessibleTextInterface,
                                public QAccessibleEditableTextInterface,
                                public QAccessibleValueInterface,
                                public QAccessibleTableInterface {
public:
    explicit GuardedAccessible(QAccessibleInterface *own)
        : m_own(own), m_ownId(QAccessible::uniqueId(own)), m_object(own->object())
    {
        // Line edits and spin boxes get Qt's text boundaries of the default kind; text
        // edits answer from their document and are left to it.
        if (auto *edit = qobject_cast<QLineEdit *>(m_object))
            m_line = edit;
        else if (auto *spin = qobject_cast<QAbstractSpinBox *>(m_object))
            m_line = spin->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
        m_lineLike = qobject_cast<QLineEdit *>(m_object) || qobject_cast<QAbstractSpinBox *>(m_object);
    }

    ~GuardedAccessible() override
    {
        // Qt's interface sits in the cache under its own id; it goes with this one.
        if (QAccessible::accessibleInterface(m_ownId) == m_own)
            QAccessible::deleteAccessibleInterface(m_ownId);
    }

    // QAccessibleInterface: all of it Qt's, with the indexes and points checked.
    bool isValid() const override { return m_own->isValid(); }
    QObject *object() const override { return m_own->object(); }
    QWindow *window() const override { return m_own->window(); }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match = QAccessible::AllRelations) const override
    {
        return m_own->relations(match);
    }
    QAccessibleInterface *focusChild() const override { return m_own->focusChild(); }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        return onAnyScreen(x, y) ? m_own->childAt(x, y) : nullptr;
    }
    QAccessibleInterface *parent() const override { return m_own->parent(); }
    QAccessibleInterface *child(int index) const override
    {
        // Counted first: a list whose model has no columns has no children, where Qt
        // would divide by its column count.
        return inRange(index, m_own->childCount()) ? m_own->child(index) : nullptr;
    }
    int childCount() const override { return m_own->childCount(); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || !child->isValid() || !child->parent())
            return -1;
        const int index = m_own->indexOfChild(child);
        if (index >= 0 || child->parent() != this)
            return index;
        // Some of Qt's interfaces (the tab bar's) know a child by its parent being
        // themselves, which is now this one: found by looking, where that is cheap.
        const int count = m_own->childCount();
        for (int i = 0; i < count && i < 256; ++i) {
            if (m_own->child(i) == child)
                return i;
        }
        return -1;
    }
    QString text(QAccessible::Text t) const override { return m_own->text(t); }
    void setText(QAccessible::Text t, const QString &text) override { m_own->setText(t, text); }
    QRect rect() const override { return m_own->rect(); }
    QAccessible::Role role() const override { return m_own->role(); }
    QAccessible::State state() const override { return m_own->state(); }
    QColor foregroundColor() const override { return m_own->foregroundColor(); }
    QColor backgroundColor() const override { return m_own->backgroundColor(); }
    void virtual_hook(int id, void *data) override { m_own->virtual_hook(id, data); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        void *own = m_own->interface_cast(type);
        if (!own)
            return nullptr;
        switch (type) {
        case QAccessible::TextInterface:
            return static_cast<QAccessibleTextInterface *>(this);
        case QAccessible::EditableTextInterface:
            return static_cast<QAccessibleEditableTextInterface *>(this);
        case QAccessible::ValueInterface:
            return static_cast<QAccessibleValueInterface *>(this);
        case QAccessible::TableInterface:
            return static_cast<QAccessibleTableInterface *>(this);
        default:
            // Actions (asked by index, which the bridge checks against the names),
            // images, table cells and the rest take nothing out of range.
            return own;
        }
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        ownText()->selection(selectionIndex, startOffset, endOffset);
    }
    int selectionCount() const override { return ownText()->selectionCount(); }
    void addSelection(int startOffset, int endOffset) override
    {
        if (isRange(startOffset, endOffset))
            ownText()->addSelection(startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        if (inRange(selectionIndex, ownText()->selectionCount()))
            ownText()->removeSelection(selectionIndex);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex >= 0 && isRange(startOffset, endOffset))
            ownText()->setSelection(selectionIndex, startOffset, endOffset);
    }
    int cursorPosition() const override { return ownText()->cursorPosition(); }
    void setCursorPosition(int position) override
    {
        if (position >= 0 && position <= characterCount())
            ownText()->setCursorPosition(position);
    }
    QString text(int startOffset, int endOffset) const override
    {
        const int length = characterCount();
        startOffset = std::clamp(startOffset, 0, length);
        endOffset = std::clamp(endOffset, 0, length);
        return startOffset <= endOffset ? ownText()->text(startOffset, endOffset) : QString();
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        if (!m_lineLike)
            return ownText()->textBeforeOffset(offset, type, startOffset, endOffset);
        if (!lineOffset(offset))
            return QString();
        return QAccessibleTextInterface::textBeforeOffset(offset, type, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        if (!m_lineLike)
            return ownText()->textAfterOffset(offset, type, startOffset, endOffset);
        if (!lineOffset(offset))
            return QString();
        return QAccessibleTextInterface::textAfterOffset(offset, type, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                         int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        if (!m_lineLike)
            return ownText()->textAtOffset(offset, type, startOffset, endOffset);
        if (!lineOffset(offset))
            return QString();
        if (type == QAccessible::WordBoundary)
            return itemAt(QTextBoundaryFinder::Word, offset, startOffset, endOffset);
        if (type == QAccessible::SentenceBoundary)
            return itemAt(QTextBoundaryFinder::Sentence, offset, startOffset, endOffset);
        return QAccessibleTextInterface::textAtOffset(offset, type, startOffset, endOffset);
    }
    QRect characterRect(int offset) const override
    {
        // The bridge asks once an offset over a whole range: outside the text, no more than a compare.
        return offset >= 0 && offset < characterCount() ? ownText()->characterRect(offset) : QRect();
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return onAnyScreen(point.x(), point.y()) ? ownText()->offsetAtPoint(point) : -1;
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        if (isRange(startIndex, endIndex))
            ownText()->scrollToSubstring(startIndex, endIndex);
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        if (offset < 0 || offset > characterCount())
            return QString();
        return ownText()->attributes(offset, startOffset, endOffset);
    }
    int characterCount() const override { return ownText()->characterCount(); }

    // QAccessibleEditableTextInterface: a range outside the text changes nothing (Qt's
    // line edit would grow its text to an inserting offset far past the end).
    void deleteText(int startOffset, int endOffset) override
    {
        if (isRange(startOffset, endOffset))
            ownEditable()->deleteText(startOffset, endOffset);
    }
    void insertText(int offset, const QString &text) override
    {
        if (offset >= 0 && offset <= characterCount())
            ownEditable()->insertText(offset, text);
    }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        if (isRange(startOffset, endOffset))
            ownEditable()->replaceText(startOffset, endOffset, text);
    }

    // QAccessibleValueInterface: a value that is no number, or no finite one, changes
    // nothing; any other is brought within the control's range before Qt converts it.
    QVariant currentValue() const override { return ownValue()->currentValue(); }
    void setCurrentValue(const QVariant &value) override
    {
        bool ok = false;
        double wanted = value.toDouble(&ok);
        if (!ok || !std::isfinite(wanted))
            return;
        bool lowOk = false;
        bool highOk = false;
        const double low = ownValue()->minimumValue().toDouble(&lowOk);
        const double high = ownValue()->maximumValue().toDouble(&highOk);
        if (lowOk && highOk && low <= high)
            wanted = std::clamp(wanted, low, high);
        ownValue()->setCurrentValue(wanted);
    }
    QVariant maximumValue() const override { return ownValue()->maximumValue(); }
    QVariant minimumValue() const override { return ownValue()->minimumValue(); }
    QVariant minimumStepSize() const override { return ownValue()->minimumStepSize(); }

    // QAccessibleTableInterface: rows and columns outside the table have nothing.
    QAccessibleInterface *caption() const override { return ownTable()->caption(); }
    QAccessibleInterface *summary() const override { return ownTable()->summary(); }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        return isCell(row, column) ? ownTable()->cellAt(row, column) : nullptr;
    }
    int selectedCellCount() const override { return ownTable()->selectedCellCount(); }
    QList<QAccessibleInterface *> selectedCells() const override { return ownTable()->selectedCells(); }
    QString columnDescription(int column) const override
    {
        return inRange(column, columnCount()) ? ownTable()->columnDescription(column) : QString();
    }
    int columnCount() const override { return ownTable()->columnCount(); }
    QString rowDescription(int row) const override
    {
        return inRange(row, rowCount()) ? ownTable()->rowDescription(row) : QString();
    }
    int rowCount() const override { return ownTable()->rowCount(); }
    int selectedColumnCount() const override { return ownTable()->selectedColumnCount(); }
    int selectedRowCount() const override { return ownTable()->selectedRowCount(); }
    QList<int> selectedColumns() const override { return ownTable()->selectedColumns(); }
    QList<int> selectedRows() const override { return ownTable()->selectedRows(); }
    bool isColumnSelected(int column) const override
    {
        return inRange(column, columnCount()) && ownTable()->isColumnSelected(column);
    }
    bool isRowSelected(int row) const override { return inRange(row, rowCount()) && ownTable()->isRowSelected(row); }
    bool selectRow(int row) override { return inRange(row, rowCount()) && ownTable()->selectRow(row); }
    bool selectColumn(int column) override
    {
        return inRange(column, columnCount()) && ownTable()->selectColumn(column);
    }
    bool unselectRow(int row) override { return inRange(row, rowCount()) && ownTable()->unselectRow(row); }
    bool unselectColumn(int column) override
    {
        return inRange(column, columnCount()) && ownTable()->unselectColumn(column);
    }
    void modelChange(QAccessibleTableModelChangeEvent *event) override { ownTable()->modelChange(event); }

private:
    QAccessibleTextInterface *ownText() const { return m_own->textInterface(); }
    QAccessibleEditableTextInterface *ownEditable() const { return m_own->editableTextInterface(); }
    QAccessibleValueInterface *ownValue() const { return m_own->valueInterface(); }
    QAccessibleTableInterface *ownTable() const { return m_own->tableInterface(); }

    bool isRange(int start, int end) const { return start >= 0 && start <= end && end <= characterCount(); }
    bool isCell(int row, int column) const { return inRange(row, rowCount()) && inRange(column, columnCount()); }

    // As Qt's line edit reads an offset before its text boundaries: a hidden text has
    // none, and -2 is the caret.
    bool lineOffset(int &offset) const
    {
        if (!m_line || m_line->echoMode() != QLineEdit::Normal)
            return false;
        if (offset == -2)
            offset = m_line->cursorPosition();
        return true;
    }

    // Qt's walk to the item around an offset, ending where Qt's goes on for good: its
    // walk back stops past the start when the start begins no item (a word after a
    // space), and its walk on goes past the end when the item starts there (a word just
    // ended, always for a sentence). The item then starts at the start, or is empty at
    // the end; everywhere else the answer is Qt's.
    QString itemAt(QTextBoundaryFinder::BoundaryType kind, int offset, int *startOffset, int *endOffset) const
    {
        const QString all = text(0, characterCount());
        const auto length = int(all.size());
        if (offset == -1)
            offset = length;
        if (all.isEmpty() || offset < 0 || offset > length)
            return QString();
        constexpr auto item = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
        QTextBoundaryFinder finder(kind, all);
        finder.setPosition(offset);
        do {
            if (finder.boundaryReasons() & item)
                break;
        } while (finder.toPreviousBoundary() > 0);
        if (finder.position() < 0)
            finder.setPosition(0);
        const auto start = int(finder.position());
        if (start < length) {
            while (finder.toNextBoundary() < length) {
                if (finder.boundaryReasons() & item)
                    break;
            }
        }
        *startOffset = start;
        *endOffset = int(std::max(finder.position(), qsizetype(start)));
        return all.mid(*startOffset, *endOffset - *startOffset);
    }

    QAccessibleInterface *const m_own;
    const QAccessible::Id m_ownId;
    QPointer<QObject> m_object;
    QPointer<QLineEdit> m_line;
    bool m_lineLike = false;
};

// The widgets whose Qt interfaces take a reader's value to a loop, a crash or a read
// out of range.
bool needsGuard(QObject *object)
{
    return qobject_cast<QLineEdit *>(object) || qobject_cast<QAbstractSpinBox *>(object)
           || qobject_cast<QAbstractItemView *>(object) || qobject_cast<QMenu *>(object)
           || qobject_cast<QMenuBar *>(object) || qobject_cast<QAbstractSlider *>(object)
           || qobject_cast<QTextEdit *>(object) || qobject_cast<QPlainTextEdit *>(object)
           || qobject_cast<QTabBar *>(object);
}

QAccessibleInterface *guardedAccessible(const QString &, QObject *object)
{
    if (!object || object == makingOwnInterface || !object->isWidgetType() || !needsGuard(object))
        return nullptr;
    // Qt's own interface, made the way it would be without this factory (and cached
    // under its own id, which the wrapper gives back when it goes).
    QObject *const outer = std::exchange(makingOwnInterface, object);
    QAccessibleInterface *own = QAccessible::queryAccessibleInterface(object);
    makingOwnInterface = outer;
    return own ? new GuardedAccessible(own) : nullptr;
}

// One element of Text.GetBoundedRanges' answer, a(iisv).
struct BoundedRange {
    int start = 0;
    int end = 0;
    QString text;
    QDBusVariant value;
};

// An object on the bus, (so): a table's missing cell is the null path.
struct BusObject {
    QString service;
    QDBusObjectPath path;
};

} // namespace

Q_DECLARE_METATYPE(BoundedRange)
Q_DECLARE_METATYPE(BusObject)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const BoundedRange &range)
{
    argument.beginStructure();
    argument << range.start << range.end << range.text << range.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, BoundedRange &range)
{
    argument.beginStructure();
    argument >> range.start >> range.end >> range.text >> range.value;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const BusObject &object)
{
    argument.beginStructure();
    argument << object.service << object.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, BusObject &object)
{
    argument.beginStructure();
    argument >> object.service >> object.path;
    argument.endStructure();
    return argument;
}

QAccessibleInterface *interfaceAtPath(const QString &path)
{
    const QString last = path.section(QLatin1Char('/'), -1);
    if (last == QLatin1String("root"))
        return QAccessible::queryAccessibleInterface(qApp);
    bool ok = false;
    const uint id = last.toUInt(&ok);
    return ok ? QAccessible::accessibleInterface(QAccessible::Id(id)) : nullptr;
}

constexpr QLatin1StringView atspi("org.a11y.atspi.");
constexpr QLatin1StringView properties("org.freedesktop.DBus.Properties");

// The arguments each call brings, where the adaptor reads them: it reads them by
// position, past the end of a shorter list.
struct Arguments {
    const char *interface; // after "org.a11y.atspi."
    const char *member;
    const char *signature;
};
constexpr Arguments callArguments[] = {
    {"Accessible", "GetChildAtIndex", "i"},
    {"Action", "DoAction", "i"},
    {"Action", "GetName", "i"},
    {"Action", "GetDescription", "i"},
    {"Action", "GetKeyBinding", "i"},
    {"Action", "GetLocalizedName", "i"},
    {"Application", "GetLocale", "u"},
    {"Application", "SetId", "ssv"},
    {"Component", "Contains", "iiu"},
    {"Component", "GetAccessibleAtPoint", "iiu"},
    {"Component", "GetExtents", "u"},
    {"Component", "GetPosition", "u"},
    {"Component", "SetExtents", "iiiiu"},
    {"Component", "SetPosition", "iiu"},
    {"Component", "SetSize", "ii"},
    {"Component", "ScrollTo", "u"},
    {"Component", "ScrollToPoint", "uii"},
    {"Text", "AddSelection", "ii"},
    {"Text", "GetAttributeRun", "ib"},
    {"Text", "GetAttributeValue", "is"},
    {"Text", "GetAttributes", "i"},
    {"Text", "GetBoundedRanges", "iiiiuuu"},
    {"Text", "GetCharacterAtOffset", "i"},
    {"Text", "GetCharacterExtents", "iu"},
    {"Text", "GetOffsetAtPoint", "iiu"},
    {"Text", "GetRangeExtents", "iiu"},
    {"Text", "GetSelection", "i"},
    {"Text", "GetStringAtOffset", "iu"},
    {"Text", "GetText", "ii"},
    {"Text", "GetTextAfterOffset", "iu"},
    {"Text", "GetTextAtOffset", "iu"},
    {"Text", "GetTextBeforeOffset", "iu"},
    {"Text", "RemoveSelection", "i"},
    {"Text", "ScrollSubstringTo", "iiu"},
    {"Text", "ScrollSubstringToPoint", "iiuii"},
    {"Text", "SetCaretOffset", "i"},
    {"Text", "SetSelection", "iii"},
    {"EditableText", "CopyText", "ii"},
    {"EditableText", "CutText", "ii"},
    {"EditableText", "DeleteText", "ii"},
    {"EditableText", "InsertText", "isi"},
    {"EditableText", "PasteText", "i"},
    {"EditableText", "SetTextContents", "s"},
    {"Table", "AddColumnSelection", "i"},
    {"Table", "AddRowSelection", "i"},
    {"Table", "GetAccessibleAt", "ii"},
    {"Table", "GetColumnAtIndex", "i"},
    {"Table", "GetColumnDescription", "i"},
    {"Table", "GetColumnExtentAt", "ii"},
    {"Table", "GetColumnHeader", "i"},
    {"Table", "GetIndexAt", "ii"},
    {"Table", "GetRowAtIndex", "i"},
    {"Table", "GetRowColumnExtentsAtIndex", "i"},
    {"Table", "GetRowDescription", "i"},
    {"Table", "GetRowExtentAt", "ii"},
    {"Table", "GetRowHeader", "i"},
    {"Table", "IsColumnSelected", "i"},
    {"Table", "IsRowSelected", "i"},
    {"Table", "IsSelected", "ii"},
    {"Table", "RemoveColumnSelection", "i"},
    {"Table", "RemoveRowSelection", "i"},
    {"Value", "SetCurrentValue", "ssv"},
    {"org.freedesktop.DBus.Properties", "Get", "ss"},
    {"org.freedesktop.DBus.Properties", "Set", "ssv"},
    {"org.freedesktop.DBus.Properties", "GetAll", "s"},
};

// interface is the short name for AT-SPI's own, the whole name for the rest.
const Arguments *argumentsOf(QStringView interface, QStringView member)
{
    for (const Arguments &call : callArguments) {
        if (interface == QLatin1StringView(call.interface) && member == QLatin1StringView(call.member))
            return &call;
    }
    return nullptr;
}

// Values that may be written; the adaptor reads the other "Set" names as calls.
bool writable(QStringView interface, QStringView name)
{
    return (interface == QLatin1String("Value") && name == QLatin1String("CurrentValue"))
           || (interface == QLatin1String("Application") && name == QLatin1String("Id"));
}

// The actions the adaptor numbers: the object's own, then raising and lowering a value.
QStringList actionNames(QAccessibleInterface *target)
{
    QStringList names;
    if (QAccessibleActionInterface *actions = target->actionInterface())
        names = actions->actionNames();
    if (target->valueInterface()) {
        for (const QString &name : {QAccessibleActionInterface::increaseAction(),
                                    QAccessibleActionInterface::decreaseAction()}) {
            if (!names.contains(name))
                names << name;
        }
    }
    return names;
}

// The character at an offset as a code point; a surrogate pair is one.
uint characterAt(QAccessibleTextInterface *text, int offset)
{
    if (!inRange(offset, text->characterCount()))
        return 0;
    QString unit = text->text(offset, offset + 1);
    if (unit.size() == 1 && unit.at(0).isHighSurrogate() && offset + 1 < text->characterCount())
        unit = text->text(offset, offset + 2);
    const QList<uint> points = unit.toUcs4();
    return points.isEmpty() ? 0 : points.first();
}

class BusGuard final : public QDBusVirtualObject {
public:
    explicit BusGuard(QDBusVirtualObject *adaptor) : QDBusVirtualObject(adaptor), m_adaptor(adaptor) {}

    QString introspect(const QString &path) const override { return m_adaptor->introspect(path); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString name = message.interface();
        const QStringView interface = name.startsWith(atspi) ? QStringView(name).mid(atspi.size()) : QStringView(name);
        const QString member = message.member();
        if (const Arguments *call = argumentsOf(interface, member);
            call && message.signature() != QLatin1String(call->signature)) {
            return answerError(message, connection, QDBusError::InvalidArgs,
                               QStringLiteral("%1 takes (%2), not (%3)")
                                   .arg(member, QLatin1String(call->signature), message.signature()));
        }
        if (name == properties)
            return property(message, connection);
        if (name.startsWith(atspi)) {
            QAccessibleInterface *target = interfaceAtPath(message.path());
            if (target && target->isValid())
                return call(target, interface.toString(), member, message, connection);
        }
        return m_adaptor->handleMessage(message, connection);
    }

private:
    // The adaptor reads Get and Set of a property as the call named "Get"/"Set" and the
    // property, with the property's arguments: only names that take none are values.
    bool property(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QString member = message.member();
        if (member == QLatin1String("GetAll"))
            return answerError(message, connection, QDBusError::NotSupported,
                               QStringLiteral("ask for each value with Get"));
        if (member != QLatin1String("Get") && member != QLatin1String("Set"))
            return m_adaptor->handleMessage(message, connection);
        const QString name = message.arguments().at(0).toString();
        const QString value = message.arguments().at(1).toString();
        const QStringView interface = name.startsWith(atspi) ? QStringView(name).mid(atspi.size()) : QStringView(name);
        const bool known = member == QLatin1String("Set") ? writable(interface, value)
                                                          : !argumentsOf(interface, member + value);
        if (!known)
            return answerError(message, connection, QDBusError::InvalidArgs,
                               QStringLiteral("%1 has no value %2 to %3").arg(name, value, member.toLower()));
        QAccessibleInterface *target = interfaceAtPath(message.path());
        if (target && target->isValid() && name.startsWith(atspi) && !offers(target, interface))
            return noInterface(message, connection, name);
        if (member == QLatin1String("Get") && target && target->isValid()) {
            if (const auto leftOut = valueLeftOut(target, interface, value))
                return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*leftOut))));
        }
        if (member == QLatin1String("Set") && interface == QLatin1String("Application"))
            return setId(message, connection);
        return m_adaptor->handleMessage(message, connection);
    }

    // Values a reader reads that the adaptor has no answer for but an error for the
    // object's path, as if it were gone.
    static std::optional<QString> valueLeftOut(QAccessibleInterface *target, QStringView interface, const QString &name)
    {
        if (interface == QLatin1String("Accessible")) {
            if (name == QLatin1String("AccessibleId"))
                return QString();
            if (name == QLatin1String("Locale")) {
                const QWidget *widget = qobject_cast<const QWidget *>(target->object());
                return widget ? widget->locale().name() : QLocale().name();
            }
        }
        if (interface == QLatin1String("Application") && name == QLatin1String("AtspiVersion"))
            return QStringLiteral("2.1");
        return std::nullopt;
    }

    // The adaptor takes the application's id and never answers.
    bool setId(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const bool handled = m_adaptor->handleMessage(message, connection);
        if (handled && message.isReplyRequired())
            connection.send(message.createReply());
        return handled;
    }

    bool call(QAccessibleInterface *target, const QString &interface, const QString &member,
              const QDBusMessage &message, const QDBusConnection &connection)
    {
        if (!offers(target, interface))
            return noInterface(message, connection, message.interface());
        const QList<QVariant> arguments = message.arguments();
        const auto answer = [&](const QVariant &value) { return connection.send(message.createReply(value)); };

        if (interface == QLatin1String("Action") && argumentsOf(interface, member)) {
            // Out of the list the adaptor sends an error for the object's path; AT-SPI's own
            // bridge answers "not done" and empty texts.
            const QStringList names = actionNames(target);
            const int index = arguments.value(0).toInt();
            if (!inRange(index, names.size()))
                return member == QLatin1String("DoAction") ? answer(false) : answer(QString());
            if (member == QLatin1String("GetLocalizedName")) {
                QAccessibleActionInterface *actions = target->actionInterface();
                return answer(actions ? actions->localizedActionName(names.at(index)) : names.at(index));
            }
        } else if (interface == QLatin1String("Application")) {
            if (member == QLatin1String("SetId"))
                return setId(message, connection);
        } else if (interface == QLatin1String("Component")) {
            if (member == QLatin1String("ScrollTo") || member == QLatin1String("ScrollToPoint"))
                return answer(false);
        } else if (interface == QLatin1String("Text")) {
            QAccessibleTextInterface *text = target->textInterface();
            if (member == QLatin1String("GetBoundedRanges"))
                return answer(QVariant::fromValue(QList<BoundedRange>()));
            if (member == QLatin1String("GetRangeExtents"))
                return m_adaptor->handleMessage(withinText(message, text), connection);
            if (member == QLatin1String("GetCharacterAtOffset"))
                return answer(int(characterAt(text, arguments.at(0).toInt())));
            if (member == QLatin1String("GetStringAtOffset"))
                return stringAt(message, connection, text);
            if (member == QLatin1String("GetOffsetAtPoint") && arguments.at(2).toUInt() == 1 && !target->window())
                return answer(-1);
            if (member == QLatin1String("ScrollSubstringTo") || member == QLatin1String("ScrollSubstringToPoint")) {
                const int start = arguments.at(0).toInt();
                const int end = arguments.at(1).toInt();
                const bool within = start >= 0 && start <= end && end <= text->characterCount();
                if (within)
                    text->scrollToSubstring(start, end);
                return answer(within);
            }
        } else if (interface == QLatin1String("EditableText")) {
            if (member == QLatin1String("InsertText")) {
                // The adaptor sizes the text to the length given: past its end the
                // characters added are whatever was in memory, and 2^31 of them.
                QList<QVariant> within = arguments;
                const QString text = arguments.at(1).toString();
                const int length = arguments.at(2).toInt();
                if (length < 0 || length > text.size())
                    within[2] = int(text.size());
                QDBusMessage bounded = message;
                bounded.setArguments(within);
                return m_adaptor->handleMessage(bounded, connection);
            }
        } else if (interface == QLatin1String("Table")) {
            if (const auto bounded = tableAnswer(target, member, arguments, connection))
                return connection.send(message.createReply(*bounded));
        }
        return m_adaptor->handleMessage(message, connection);
    }

    // What a table answers for a cell it does not have: the adaptor sends an error for the
    // object's path, or reads the missing cell (the program ends).
    static std::optional<QVariantList> tableAnswer(QAccessibleInterface *target, const QString &member,
                                               const QList<QVariant> &arguments, const QDBusConnection &connection)
    {
        QAccessibleTableInterface *table = target->tableInterface();
        const auto cellAt = [&](int row, int column) -> QAccessibleTableCellInterface * {
            QAccessibleInterface *cell = table->cellAt(row, column);
            return cell ? cell->tableCellInterface() : nullptr;
        };
        const int first = arguments.value(0).toInt();
        const int second = arguments.value(1).toInt();
        if (member == QLatin1String("GetAccessibleAt") && !table->cellAt(first, second))
            return QVariantList{QVariant::fromValue(
                BusObject{connection.baseService(), QDBusObjectPath(QStringLiteral("/org/a11y/atspi/null"))})};
        if (member == QLatin1String("GetIndexAt") && !table->cellAt(first, second))
            return QVariantList{-1};
        if ((member == QLatin1String("GetRowExtentAt") || member == QLatin1String("GetColumnExtentAt"))
            && !cellAt(first, second))
            return QVariantList{0};
        if (member == QLatin1String("IsSelected") && !cellAt(first, second))
            return QVariantList{false};
        if (member == QLatin1String("GetRowColumnExtentsAtIndex")) {
            const int columns = table->columnCount();
            if (columns <= 0 || first < 0 || !cellAt(first / columns, first % columns))
                return QVariantList{false, -1, -1, -1, -1, false};
        }
        if (member == QLatin1String("GetRowAtIndex") || member == QLatin1String("GetColumnAtIndex")) {
            // A header's row is counted by the column count; a child that is no cell
            // gets an error from the adaptor.
            if (first < 0 || table->columnCount() <= 0)
                return QVariantList{-1};
            QAccessibleInterface *cell = target->child(first);
            if (!cell)
                return QVariantList{-1};
            const QAccessible::Role role = cell->role();
            if (role != QAccessible::ColumnHeader && role != QAccessible::RowHeader && !cell->tableCellInterface())
                return QVariantList{-1};
        }
        return std::nullopt;
    }

    bool stringAt(const QDBusMessage &message, const QDBusConnection &connection, QAccessibleTextInterface *text)
    {
        // AT-SPI's granularities, in order: character, word, sentence, line, paragraph.
        static constexpr QAccessible::TextBoundaryType boundaries[] = {
            QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
            QAccessible::LineBoundary, QAccessible::ParagraphBoundary};
        const uint granularity = message.arguments().at(1).toUInt();
        int start = -1;
        int end = -1;
        QString found;
        if (granularity < std::size(boundaries))
            found = text->textAtOffset(message.arguments().at(0).toInt(), boundaries[granularity], &start, &end);
        return connection.send(message.createReply(QVariantList{found, start, end}));
    }

    // The interfaces the adaptor lists for the object: the others it answers only by
    // reading what is not there.
    static bool offers(QAccessibleInterface *target, QStringView interface)
    {
        if (interface == QLatin1String("Text"))
            return target->textInterface();
        if (interface == QLatin1String("EditableText"))
            return target->editableTextInterface();
        if (interface == QLatin1String("Value"))
            return target->valueInterface();
        if (interface == QLatin1String("Table"))
            return target->tableInterface();
        return interface == QLatin1String("Accessible") || interface == QLatin1String("Application")
               || interface == QLatin1String("Component") || interface == QLatin1String("Action");
    }

    static bool noInterface(const QDBusMessage &message, const QDBusConnection &connection, const QString &interface)
    {
        return answerError(message, connection, QDBusError::UnknownInterface,
                           QStringLiteral("no interface %1 at %2").arg(interface, message.path()));
    }

    static bool answerError(const QDBusMessage &message, const QDBusConnection &connection, QDBusError::ErrorType type,
                            const QString &why)
    {
        if (message.isReplyRequired())
            connection.send(message.createErrorReply(type, why));
        return true;
    }

    // Qt reads -1 as the end and walks every offset from start to end; within the text
    // the walk is as long as the text and its answer unchanged.
    static QDBusMessage withinText(const QDBusMessage &message, QAccessibleTextInterface *text)
    {
        const int length = std::max(text->characterCount(), 0);
        QList<QVariant> arguments = message.arguments();
        int end = arguments.at(1).toInt();
        if (end == -1)
            end = length;
        arguments[0] = std::clamp(arguments.at(0).toInt(), 0, length);
        arguments[1] = std::clamp(end, 0, length);
        QDBusMessage bounded = message;
        bounded.setArguments(arguments);
        return bounded;
    }

    QDBusVirtualObject *const m_adaptor;
};

// Qt's bridge makes its adaptor when accessibility turns on, right after telling the
// observers: the guard goes in front of it once the event loop comes back.
class BusGuardInstaller final : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        if (active)
            QTimer::singleShot(0, [] { guardAccessibleBus(QDBusConnection(QStringLiteral("a11y"))); });
    }
};

} // namespace

const char *const accessibleBusPath = "/org/a11y/atspi/accessible";

bool guardAccessibleBus(const QDBusConnection &bus)
{
    if (!bus.isConnected())
        return false;
    const QString path = QString::fromLatin1(accessibleBusPath);
    auto *adaptor = qobject_cast<QDBusVirtualObject *>(bus.objectRegisteredAt(path));
    if (!adaptor)
        return false;
    if (dynamic_cast<BusGuard *>(adaptor))
        return true;
    qDBusRegisterMetaType<BoundedRange>();
    qDBusRegisterMetaType<QList<BoundedRange>>();
    qDBusRegisterMetaType<BusObject>();
    QDBusConnection connection(bus);
    auto *guard = new BusGuard(adaptor);
    connection.unregisterObject(path);
    if (connection.registerVirtualObject(path, guard, QDBusConnection::SubPath))
        return true;
    // Never leave the reader with nothing to talk to.
    delete guard;
    connection.registerVirtualObject(path, adaptor, QDBusConnection::SubPath);
    return false;
}

void installAccessibleGuards()
{
    QAccessible::installFactory(guardedAccessible);
    static BusGuardInstaller installer;
    QAccessible::installActivationObserver(&installer);
    if (QAccessible::isActive())
        installer.accessibilityActiveChanged(true);
}

void removeAccessibleGuards() { QAccessible::removeFactory(guardedAccessible); }
