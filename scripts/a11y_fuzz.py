# Calls every AT-SPI interface method of an object with the odd values a reader may pass
# (negative, the length and past it, the integer limits, NaN and infinities, points off
# the window), and the odd messages any client on the bus may send (arguments short of
# the call's, properties that are calls, interfaces the object lacks), while a watchdog
# on a connection of its own pings the app's root: a call that holds the window thread
# over the limit, a call never answered, an error saying a live object is not there, or
# the app's end is a fault.
import math
import re
import threading
import time

INT_MAX = 2 ** 31 - 1
INT_MIN = -2 ** 31


def odd_ints(n=None):
    """Out-of-range and edge values around a count or length n."""
    values = [INT_MIN, -2, -1, 0, 1, INT_MAX]
    if n is not None:
        values += [n - 1, n, n + 1]
    return sorted(set(v for v in values if INT_MIN <= v <= INT_MAX))


def bad_indexes(n):
    """Only the values outside 0..n-1: a valid index would press, select or open."""
    return [v for v in odd_ints(n) if v < 0 or v >= n]


ODD_REALS = [math.nan, math.inf, -math.inf, -1e308, 1e308, -0.0]


class Watchdog:
    """Pings the app's root over a D-Bus connection of its own; records each ping's wait."""

    def __init__(self, pid, interval=0.1):
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus', 'GetAddress', None,
                                    GLib.VariantType.new('(s)'), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        self.conn = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.bus_name = self.name_of(pid)
        self.interval = interval
        self.longest = 0.0
        self.stalls = []  # (start, seconds) of each ping over the limit
        self.limit = 1.0
        self.pending_since = None
        self._stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def bus(self, method, args, reply):
        return self.conn.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', method,
                                   args, self.GLib.VariantType.new(reply), self.Gio.DBusCallFlags.NONE, 5000,
                                   None).unpack()[0]

    def name_of(self, pid):
        """The app's unique name on the accessibility bus."""
        for name in self.bus('ListNames', None, '(as)'):
            if name.startswith(':'):
                try:
                    if self.bus('GetConnectionUnixProcessID', self.GLib.Variant('(s)', (name,)), '(u)') == pid:
                        return name
                except Exception:
                    pass
        raise RuntimeError('the app (pid %d) is not on the accessibility bus' % pid)

    def ping(self, timeout_ms):
        self.conn.call_sync(self.bus_name, '/org/a11y/atspi/accessible/root', 'org.a11y.atspi.Accessible',
                            'GetChildCount', None, None, self.Gio.DBusCallFlags.NONE, timeout_ms, None)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self._stop.set()
        self.thread.join(60)

    def _run(self):
        while not self._stop.is_set():
            t = time.monotonic()
            self.pending_since = t
            try:
                self.ping(60000)
            except Exception:
                pass
            self.pending_since = None
            wait = time.monotonic() - t
            self.longest = max(self.longest, wait)
            if wait > self.limit:
                self.stalls.append((t, wait))
            self._stop.wait(self.interval)

    def held_now(self):
        """How long the ping in flight has waited (0 when none)."""
        since = self.pending_since
        return time.monotonic() - since if since is not None else 0.0


class Stalled(Exception):
    """The window thread is still held: the app is as good as hung."""


class Fuzzer:
    def __init__(self, Atspi, proc, watchdog, limit=1.0, reply_limit_ms=5000, log=print):
        self.Atspi = Atspi
        self.proc = proc
        self.watchdog = watchdog
        self.limit = limit
        self.reply_limit_ms = reply_limit_ms
        self.log = log
        self.calls = 0
        self.faults = []  # (screen, object, call, what)
        self.silent = {}  # method -> times it got no reply on this screen
        self.refused = {}  # method -> why the client library would not send it
        self.longest = (0.0, '')
        self.screen = ''
        self.give_up = 20.0
        self.skip = set()  # methods not called: a fault known, to look past it
        self.current = ''
        self.current_path = ''
        self.current_interfaces = set()

    def alive(self):
        return self.proc.poll() is None

    def describe(self, acc):
        try:
            return '%s "%s"' % (acc.get_role_name(), (acc.get_name() or '')[:40])
        except Exception:
            return '(gone)'

    def call(self, what, fn, *args):
        """One call; a stall, a call never answered or the app's end is a fault."""
        method = what.split('(')[0]
        if method in self.skip:
            return None
        if self.silent.get(method, 0) >= 3:
            return None  # known not to answer on this screen: reported already
        self.calls += 1
        t = time.monotonic()
        stalls_before = len(self.watchdog.stalls)
        try:
            result = fn(*args)
        except (TypeError, ValueError, OverflowError) as e:
            self.calls -= 1  # refused by the client library before it reached the app
            self.refused.setdefault(method, str(e))
            return None
        except Exception as e:
            result = None
            text = str(e)
            if not self.alive():
                raise
            if 'reply' in text.lower() or 'timeout' in text.lower() or 'timed out' in text.lower():
                self.silent[method] = self.silent.get(method, 0) + 1
                held = self.watchdog.held_now()
                kind = 'stall' if held > self.limit else 'no reply'
                self.fault(what, '%s: no answer in %d ms (%s)' % (kind, self.reply_limit_ms, text.splitlines()[0][:120]))
            elif self.live_object_denied(text):
                # The object is there: the error stands where an answer was due.
                self.fault(what, 'an error for a live object: %s' % text.splitlines()[0][:120])
        took = time.monotonic() - t
        if took * 1000 >= self.reply_limit_ms * 0.95:
            # The client library gave up waiting and handed back an empty answer.
            self.silent[method] = self.silent.get(method, 0) + 1
            if self.silent[method] == 1:
                kind = 'stall' if self.watchdog.held_now() > self.limit else 'no reply'
                self.fault(what, '%s: no answer in %d ms' % (kind, self.reply_limit_ms))
        if took > self.longest[0]:
            self.longest = (took, '%s on %s' % (what, self.screen))
        # The window thread held over the limit: the watchdog's ping waited meanwhile.
        while self.watchdog.held_now() > self.limit and self.alive():
            if self.watchdog.held_now() > self.give_up:
                self.fault(what, 'stall: the window thread still held after %.0f s' % self.give_up)
                raise Stalled(what)
            time.sleep(0.05)
        if len(self.watchdog.stalls) > stalls_before or (took > self.limit and self.watchdog.longest > self.limit):
            waits = [w for _, w in self.watchdog.stalls[stalls_before:]] or [took]
            self.fault(what, 'stall: the window thread held %.1f s' % max(waits))
        if not self.alive():
            raise RuntimeError('the app ended')
        return result

    def live_object_denied(self, text):
        """An error saying the object, or an interface it lists, is not there, while it is."""
        missing = re.search(r'Interface org\.a11y\.atspi\.(\w+) was not found in object', text)
        if missing and missing.group(1) not in self.current_interfaces:
            return False
        return (missing or 'No such object path' in text) and self.answers(self.current_path)

    def answers(self, path):
        """Whether the object at path still answers (an object gone is no fault)."""
        try:
            self.raw(path, 'org.a11y.atspi.Accessible', 'GetRole', '', [])
            return True
        except Exception:
            return False

    def raw(self, path, interface, member, signature, args):
        """A call as any client on the bus may send it, past the client library's checks."""
        Gio, GLib = self.watchdog.Gio, self.watchdog.GLib
        body = GLib.Variant('(%s)' % signature, tuple(args)) if signature else None
        return self.watchdog.conn.call_sync(self.watchdog.bus_name, path, interface, member, body, None,
                                            Gio.DBusCallFlags.NONE, self.reply_limit_ms, None)

    def odd_messages(self, acc, interfaces):
        """Calls short of their arguments, properties that are calls, interfaces the object
        does not have: what a careless client sends."""
        c = self.call
        GLib = self.watchdog.GLib
        path = acc.path
        P = 'org.freedesktop.DBus.Properties'
        c('Properties.GetAll', self.raw, path, P, 'GetAll', 's', ['org.a11y.atspi.Accessible'])
        c('Properties.Get(Table.NRows)', self.raw, path, P, 'Get', 'ss', ['org.a11y.atspi.Table', 'NRows'])
        c('Properties.Get(Text.OffsetAtPoint)', self.raw, path, P, 'Get', 'ss',
          ['org.a11y.atspi.Text', 'OffsetAtPoint'])
        c('Properties.Get(Action.Name)', self.raw, path, P, 'Get', 'ss', ['org.a11y.atspi.Action', 'Name'])
        c('Properties.Set(EditableText.TextContents)', self.raw, path, P, 'Set', 'ssv',
          ['org.a11y.atspi.EditableText', 'TextContents', GLib.Variant('s', 'x')])
        c('Accessible.GetChildAtIndex()', self.raw, path, 'org.a11y.atspi.Accessible', 'GetChildAtIndex', '', [])
        c('Component.Contains()', self.raw, path, 'org.a11y.atspi.Component', 'Contains', '', [])
        c('Action.DoAction()', self.raw, path, 'org.a11y.atspi.Action', 'DoAction', '', [])
        c('Table.GetNRows', self.raw, path, 'org.a11y.atspi.Table', 'GetNRows', '', [])
        c('Table.GetRowExtentAt()', self.raw, path, 'org.a11y.atspi.Table', 'GetRowExtentAt', '', [])
        if 'Text' in interfaces:
            c('Text.GetText()', self.raw, path, 'org.a11y.atspi.Text', 'GetText', '', [])
            c('Text.GetOffsetAtPoint(s)', self.raw, path, 'org.a11y.atspi.Text', 'GetOffsetAtPoint', 's', ['x'])
        if 'EditableText' in interfaces:
            c('EditableText.InsertText()', self.raw, path, 'org.a11y.atspi.EditableText', 'InsertText', '', [])
        if path.endswith('/root'):
            c('Properties.Set(Application.Id)', self.raw, path, P, 'Set', 'ssv',
              ['org.a11y.atspi.Application', 'Id', GLib.Variant('i', 7)])

    def fault(self, what, how):
        self.faults.append((self.screen, self.current, what, how))
        self.log('  FAULT on %s: %s %s: %s' % (self.screen, self.current, what, how))

    def object(self, acc, lists=True):
        """Every interface method of one object, with odd values; with lists, those of a
        combo box's list too."""
        A = self.Atspi
        self.current = self.describe(acc)
        self.current_path = acc.path
        self.current_interfaces = set(self.iface(acc.get_interfaces) or [])
        c = self.call
        n = c('GetChildCount', acc.get_child_count)
        if n is None:
            return
        c('GetAccessibleId', acc.get_accessible_id)
        c('GetObjectLocale', acc.get_object_locale)
        if acc.path.endswith('/root'):
            c('GetAtspiVersion', acc.get_atspi_version)
            c('GetToolkitName', acc.get_toolkit_name)
            c('GetToolkitVersion', acc.get_toolkit_version)
        for i in bad_indexes(n):
            c('GetChildAtIndex(%d)' % i, acc.get_child_at_index, i)
        c('GetIndexInParent', acc.get_index_in_parent)
        c('GetAttributes', acc.get_attributes)
        c('GetRelationSet', acc.get_relation_set)
        c('GetState', acc.get_state_set)
        c('GetInterfaces', acc.get_interfaces)

        comp = self.iface(acc.get_component_iface)
        if comp is not None:
            for x, y in ((-1, -1), (-100000, 5), (5, -100000), (INT_MAX, INT_MAX), (INT_MIN, INT_MIN),
                         (100000, 100000), (0, 0)):
                for coords in (A.CoordType.SCREEN, A.CoordType.WINDOW, A.CoordType.PARENT):
                    c('GetAccessibleAtPoint(%d,%d)' % (x, y), comp.get_accessible_at_point, x, y, coords)
                    c('Contains(%d,%d)' % (x, y), comp.contains, x, y, coords)
            for coords in (A.CoordType.SCREEN, A.CoordType.WINDOW, A.CoordType.PARENT):
                c('GetExtents', comp.get_extents, coords)
            c('ScrollTo', comp.scroll_to, A.ScrollType.ANYWHERE)
            c('GetLayer', comp.get_layer)
            c('GetMDIZOrder', comp.get_mdi_z_order)
            c('GetAlpha', comp.get_alpha)

        action = self.iface(acc.get_action_iface)
        if action is not None:
            k = c('GetNActions', action.get_n_actions)
            for i in bad_indexes(k or 0):
                c('GetName(%d)' % i, action.get_action_name, i)
                c('GetDescription(%d)' % i, action.get_action_description, i)
                c('GetKeyBinding(%d)' % i, action.get_key_binding, i)
                c('GetLocalizedName(%d)' % i, action.get_localized_name, i)
                c('DoAction(%d)' % i, action.do_action, i)

        value = self.iface(acc.get_value_iface)
        if value is not None:
            for v in ODD_REALS:
                c('SetCurrentValue(%r)' % v, value.set_current_value, v)
            c('GetCurrentValue', value.get_current_value)
            c('GetMinimumIncrement', value.get_minimum_increment)

        text = self.iface(acc.get_text_iface)
        if text is not None:
            self.text(acc, text)

        editable = self.iface(acc.get_editable_text_iface)
        if editable is not None and text is not None:
            length = c('GetCharacterCount', text.get_character_count) or 0
            for p in odd_ints(length):
                c('InsertText(%d)' % p, editable.insert_text, p, 'x', 1)
            for a, b in ((-1, -1), (-2, 3), (length + 1, length + 5), (INT_MIN, INT_MAX), (INT_MAX, INT_MIN),
                         (5, 2)):
                c('DeleteText(%d,%d)' % (a, b), editable.delete_text, a, b)
                c('CopyText(%d,%d)' % (a, b), editable.copy_text, a, b)
            c('InsertText(len -1)', editable.insert_text, 0, 'abc', -1)
            c('InsertText(len 99)', editable.insert_text, 0, 'abc', 99)

        table = self.iface(acc.get_table_iface)
        if table is not None:
            rows = c('GetNRows', table.get_n_rows) or 0
            cols = c('GetNColumns', table.get_n_columns) or 0
            for r in odd_ints(rows):
                for k in odd_ints(cols):
                    if 0 <= r < rows and 0 <= k < cols:
                        continue
                    c('GetAccessibleAt(%d,%d)' % (r, k), table.get_accessible_at, r, k)
                    c('GetIndexAt(%d,%d)' % (r, k), table.get_index_at, r, k)
                    c('GetRowExtentAt(%d,%d)' % (r, k), table.get_row_extent_at, r, k)
                    c('GetColumnExtentAt(%d,%d)' % (r, k), table.get_column_extent_at, r, k)
                    c('IsSelected(%d,%d)' % (r, k), table.is_selected, r, k)
            for r in bad_indexes(rows):
                c('GetRowDescription(%d)' % r, table.get_row_description, r)
                c('GetRowHeader(%d)' % r, table.get_row_header, r)
                c('IsRowSelected(%d)' % r, table.is_row_selected, r)
                c('AddRowSelection(%d)' % r, table.add_row_selection, r)
                c('RemoveRowSelection(%d)' % r, table.remove_row_selection, r)
            for k in bad_indexes(cols):
                c('GetColumnDescription(%d)' % k, table.get_column_description, k)
                c('GetColumnHeader(%d)' % k, table.get_column_header, k)
                c('IsColumnSelected(%d)' % k, table.is_column_selected, k)
                c('AddColumnSelection(%d)' % k, table.add_column_selection, k)
                c('RemoveColumnSelection(%d)' % k, table.remove_column_selection, k)
            for i in bad_indexes(rows * cols):
                c('GetRowAtIndex(%d)' % i, table.get_row_at_index, i)
                c('GetColumnAtIndex(%d)' % i, table.get_column_at_index, i)
                c('GetRowColumnExtentsAtIndex(%d)' % i, table.get_row_column_extents_at_index, i)
            c('GetSelectedRows', table.get_selected_rows)
            c('GetCaption', table.get_caption)

        cell = self.iface(acc.get_table_cell)
        if cell is not None:
            c('GetPosition', cell.get_position)
            c('GetRowColumnSpan', cell.get_row_column_span)
            c('GetTable', cell.get_table)
            c('GetRowHeaderCells', cell.get_row_header_cells)
            c('GetColumnHeaderCells', cell.get_column_header_cells)

        selection = self.iface(acc.get_selection_iface)
        if selection is not None:
            for i in bad_indexes(n):
                c('SelectChild(%d)' % i, selection.select_child, i)
                c('DeselectChild(%d)' % i, selection.deselect_child, i)
                c('IsChildSelected(%d)' % i, selection.is_child_selected, i)
            k = c('GetNSelectedChildren', selection.get_n_selected_children) or 0
            for i in bad_indexes(k):
                c('GetSelectedChild(%d)' % i, selection.get_selected_child, i)
                c('DeselectSelectedChild(%d)' % i, selection.deselect_selected_child, i)

        hypertext = self.iface(acc.get_hypertext_iface)
        if hypertext is not None and text is not None:
            links = c('GetNLinks', hypertext.get_n_links) or 0
            for i in bad_indexes(links):
                c('GetLink(%d)' % i, hypertext.get_link, i)
            for off in odd_ints(c('GetCharacterCount', text.get_character_count) or 0):
                c('GetLinkIndex(%d)' % off, hypertext.get_link_index, off)

        image = self.iface(acc.get_image_iface)
        if image is not None:
            c('GetImageExtents', image.get_image_extents, A.CoordType.SCREEN)
            c('GetImageDescription', image.get_image_description)

        document = self.iface(acc.get_document_iface)
        if document is not None:
            c('GetAttributeValue', document.get_document_attribute_value, 'x' * 1000)

        interfaces = c('GetInterfaces', acc.get_interfaces) or []
        self.odd_messages(acc, interfaces)

        # A combo box's list and its items are there while the list is closed: a reader
        # may hold them from when it was open.
        if lists and (self.iface(acc.get_role_name) or '') == 'combo box':
            for i in range(min(n, 4)):
                child = self.iface(lambda: acc.get_child_at_index(i))
                if child is not None and self.iface(child.get_table_iface) is not None:
                    self.object(child, lists=False)
                    item = self.iface(lambda: child.get_child_at_index(0))
                    if item is not None:
                        self.object(item, lists=False)
                    self.current = self.describe(acc)
                    self.current_path = acc.path
                    self.current_interfaces = set(self.iface(acc.get_interfaces) or [])

    def text(self, acc, text):
        A = self.Atspi
        c = self.call
        length = c('GetCharacterCount', text.get_character_count)
        if length is None:
            return
        offsets = odd_ints(length)
        boundaries = list(A.TextBoundaryType.__enum_values__.values())
        granularities = list(A.TextGranularity.__enum_values__.values())
        for off in offsets:
            for b in boundaries:
                name = b.value_nick
                c('GetTextAtOffset(%d,%s)' % (off, name), text.get_text_at_offset, off, b)
                c('GetTextBeforeOffset(%d,%s)' % (off, name), text.get_text_before_offset, off, b)
                c('GetTextAfterOffset(%d,%s)' % (off, name), text.get_text_after_offset, off, b)
            for g in granularities:
                c('GetStringAtOffset(%d,%s)' % (off, g.value_nick), text.get_string_at_offset, off, g)
            c('GetCharacterAtOffset(%d)' % off, text.get_character_at_offset, off)
            c('GetCharacterExtents(%d)' % off, text.get_character_extents, off, A.CoordType.SCREEN)
            c('GetAttributeRun(%d)' % off, text.get_attribute_run, off, True)
            c('GetTextAttributes(%d)' % off, text.get_text_attributes, off)
            c('GetSelection(%d)' % off, text.get_selection, off)
            c('RemoveSelection(%d)' % off, text.remove_selection, off)
            c('SetSelection(0,%d,%d)' % (off, length - off), text.set_selection, 0, off, length - off)
            c('SetSelection(%d,0,%d)' % (off, length), text.set_selection, off, 0, length)
            c('SetCaretOffset(%d)' % off, text.set_caret_offset, off)
            c('GetRangeExtents(%d,%d)' % (off, length + 1), text.get_range_extents, off, length + 1, A.CoordType.SCREEN)
            c('GetRangeExtents(0,%d)' % off, text.get_range_extents, 0, off, A.CoordType.WINDOW)
            c('GetText(%d,-1)' % off, text.get_text, off, -1)
            c('GetText(0,%d)' % off, text.get_text, 0, off)
            c('AddSelection(%d,%d)' % (off, -off), text.add_selection, off, -off)
            c('ScrollSubstringTo(%d,%d)' % (off, length + 2), text.scroll_substring_to, off, length + 2,
              A.ScrollType.ANYWHERE)
        for x, y, w, h in ((-1, -1, -1, -1), (INT_MIN, INT_MIN, INT_MAX, INT_MAX), (100000, 100000, 10, 10),
                           (0, 0, 0, 0), (-5000, -5000, 20000, 20000)):
            c('GetBoundedRanges(%d,%d,%d,%d)' % (x, y, w, h), text.get_bounded_ranges, x, y, w, h,
              A.CoordType.SCREEN, A.TextClipType.BOTH, A.TextClipType.BOTH)
            c('GetOffsetAtPoint(%d,%d)' % (x, y), text.get_offset_at_point, x, y, A.CoordType.SCREEN)
        c('GetDefaultAttributes', text.get_default_attributes)
        c('GetCaretOffset', text.get_caret_offset)
        c('GetNSelections', text.get_n_selections)
        c('GetTextAttributeValue', text.get_text_attribute_value, -1, 'x' * 1000)

    def iface(self, getter):
        try:
            return getter()
        except Exception:
            return None
