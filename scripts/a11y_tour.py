# The screens the accessibility runs visit, in order, each reached from the one before
# through the controls' accessible actions (as Orca presses them), and each reachable
# again from a fresh start: after a hang the app is started anew.
import re
import subprocess
import time

from a11y_session import ADMIN, LAB_DEVICES, translations


class Screen:
    def __init__(self, name, enter, leave=None, base='dashboard', after=None, typed=None):
        self.name = name
        # Objects a person types into that are no text fields to the reader (a terminal).
        self.typed = typed or (lambda d: [])
        self._enter = enter
        self._leave = leave
        self.base = base  # where `enter` starts from
        self.after = after or (base if leave else base + '>' + name)  # where `leave` ends

    def enter(self, d):
        self._enter(d)

    def leave(self, d):
        if self._leave is not None:
            self._leave(d)

    def restart(self, d):
        """From a fresh start to this screen's starting point."""
        if self.base == 'sign-in':
            d.find('Continue as guest', 'push button', limit=60)
            return
        if self.base == 'admin':
            sign_in_admin(d)
            return
        guest = d.find('Continue as guest', 'push button', limit=60)
        if guest is not None:
            d.press('Continue as guest', 'push button', limit=30)
        d.find('Menu', 'push button', limit=60)
        for step in self.base.split('>')[1:]:
            STEPS[step](d)


def click(d, acc):
    """A mouse click at the middle of the object, as Orca routes its pointer there."""
    comp = acc.get_component_iface()
    r = comp.get_extents(d.Atspi.CoordType.SCREEN)
    subprocess.run(['xdotool', 'mousemove', '--sync', str(r.x + r.width // 2), str(r.y + r.height // 2),
                    'click', '1'], timeout=30)


def question(d, k, of=10, exam=False):
    label = ('Question %d of %d' if exam else 'Question %d/%d') % (k, of)
    if d.find(label, 'label', limit=30) is None:
        raise RuntimeError('did not reach "%s"' % label)


def next_question(d, k):
    question(d, k)
    d.press('Next', 'push button')
    question(d, k + 1)


def practice_position(d):
    """The question practice shows: it goes on where the last practice left off."""
    end = time.time() + 30
    while time.time() < end:
        for acc, name, role in d.nodes():
            m = re.fullmatch(r'Question (\d+)/10', name)
            if m and role == 'label':
                return int(m.group(1)), acc
        time.sleep(0.2)
    raise RuntimeError('practice shows no "Question k/10"')


def to_practice(d, k):
    d.press('10 Questions FirebaseDB', 'push button', exact=False, limit=60)
    at, _ = practice_position(d)
    while at != k:
        d.press('Next' if at < k else 'Previous', 'push button')
        at += 1 if at < k else -1
        question(d, at)


def back_to_dashboard(d):
    d.press('Back', 'push button')
    d.find('Menu', 'push button', limit=60)


def drawer(d, item, lang='en'):
    t = TEXTS[lang]
    if d.find(t[item], 'push button', 0.3) is None:
        d.press(t['menu'], 'push button', limit=60)
    d.press(t[item], 'push button', limit=30)


TEXTS = translations()


def sign_in_admin(d):
    """Signs in with the administrator's e-mail and password, typed into the fields."""
    end = time.time() + 90 * d.patience
    while time.time() < end:
        nodes = d.nodes()
        if d.match(nodes, 'Menu', 'push button') is not None:
            # A session kept from an earlier start (a guest's) is signed out first.
            if d.find('Walk Admin', exact=False, limit=5) is not None:
                return
            drawer(d, 'logout')
            d.find('E-mail', 'text', limit=60)
            continue
        email = d.match(nodes, 'E-mail', 'text')
        password = d.match(nodes, 'Password', 'password text')
        if email is not None and password is not None:
            email.get_editable_text_iface().set_text_contents(ADMIN['email'])
            password.get_editable_text_iface().set_text_contents(ADMIN['password'])
            d.press('Sign in', 'push button', limit=10)
            if d.find('Menu', 'push button', limit=60) is not None:
                return
            raise RuntimeError('the administrator did not reach the dashboard')
        time.sleep(0.3)
    raise RuntimeError('no sign-in form for the administrator')


def admin_page(entry, ready):
    """An administrator's screen from the drawer; `ready`: a text it shows when built."""
    def enter(d):
        if d.find(entry, 'push button', 0.3, exact=False) is None:
            d.press('Menu', 'push button', limit=60)
        d.press(entry, 'push button', limit=30, exact=False)
        if ready and d.find(ready, limit=60, exact=False) is None:
            raise RuntimeError('"%s" did not show "%s"' % (entry, ready))
        time.sleep(1)
    return enter


def sign_in_leave(d):
    d.press('Continue as guest', 'push button', limit=60)
    d.find('Menu', 'push button', limit=60)


def open_drawer(d):
    d.press('Menu', 'push button', limit=60)
    d.find(TEXTS['en']['switch_language'], 'push button', limit=30)


def close_drawer(d):
    d.press(TEXTS['en']['dashboard'], 'push button', limit=30)
    d.find('Menu', 'push button', limit=60)


def language_drawer(d):
    drawer(d, 'switch_language')
    d.find('日本語', 'check box', limit=30)


def language_leave(d):
    d.press('English', 'check box', limit=30)
    d.find('Menu', 'push button', limit=60)


def ai_setup(d):
    d.press('AI 環境建置', exact=False, limit=60)
    d.find('ai_environment_setup_dialog', exact=False, limit=5)
    time.sleep(1)


def ai_setup_leave(d):
    close_dialog(d)
    d.find('Menu', 'push button', limit=60)


def practice_leave(d):
    d.press('Back', 'push button')
    d.find('Menu', 'push button', limit=60)


def search(d):
    d.press('10 Questions FirebaseDB', 'push button', exact=False, limit=60)
    d.press('Go to Question', 'push button', limit=30)
    d.find('Question Search', 'label', limit=30)


def search_leave(d):
    d.press('Back', 'push button')
    d.find('Go to Question', 'push button', limit=30)
    practice_leave(d)


def exam(d):
    d.press('Exam Simulation', 'push button', exact=False, limit=60)
    d.press('Cisco 200-301 FirebaseDB', 'push button', limit=30)
    d.press('Start Exam', 'push button', exact=False, limit=30)
    question(d, 1, exam=True)


def exam_report(d):
    for k in range(1, 10):
        question(d, k, exam=True)
        d.press('(Next)', 'push button', exact=False)
    question(d, 10, exam=True)
    d.press('(Submit Exam)', 'push button', exact=False)
    d.press('確定交卷', 'push button', limit=30)
    d.find('(Return to Dashboard)', 'push button', exact=False, limit=60)


def exam_report_leave(d):
    d.press('(Return to Dashboard)', 'push button', exact=False, limit=60)
    d.find('Menu', 'push button', limit=60)


def review(d):
    d.press(TEXTS['en']['wrong_questions_review'], exact=False, limit=60)
    time.sleep(1)


def notebook(d):
    d.press('AI Study Notebook', 'push button', exact=False, limit=60)
    d.find('Add source', 'push button', limit=60)


def notebook_sources(d):
    d.press('Add source', 'push button', limit=30)
    time.sleep(1)


def notebook_sources_leave(d):
    close_dialog(d)


def labs(d):
    drawer(d, 'ccna_practical_labs')
    d.find('開始實機測驗', 'push button', limit=60)


def labs_leave(d):
    d.press('返回', 'push button')
    d.find('Menu', 'push button', limit=60)


def terminal_text(d, acc):
    try:
        return acc.get_text_iface().get_text(0, -1) or ''
    except Exception:
        return ''


def lab_console(d):
    """The simulation question's own lab, deployed on the lab server's stand-in, its
    routers' consoles live over SSH (see a11y_session.seed_lab): the prompt the screen
    learnt from the device's output shows the console answered."""
    to_practice(d, 8)
    d.press('Start lab exam', 'push button', limit=30)
    end = time.time() + 90 * d.patience
    prompt = LAB_DEVICES[0] + '>'
    while time.time() < end:
        nodes = d.nodes(hidden=True)
        if any(r == 'label' and n.strip() == prompt for _, n, r in nodes) and \
                any('Direct SSH' in n for _, n, r in nodes if r == 'label'):
            return
        time.sleep(0.5)
    status = [n for _, n, r in d.nodes() if r == 'label' and ('SSH' in n or '⚠' in n or 'ℹ' in n)]
    raise RuntimeError('no live console: no "%s" prompt learnt from the device (status: %s)'
                       % (prompt, ' | '.join(status) or 'none'))


def terminals(d):
    """The device terminal shown: the focusable page of the consoles' stack."""
    found = []
    focusable = d.Atspi.StateType.FOCUSABLE
    for acc, _, role in d.nodes():
        if role != 'layered pane':
            continue
        try:
            for i in range(acc.get_child_count()):
                page = acc.get_child_at_index(i)
                states = page.get_state_set()
                if states.contains(focusable) and d.showing(page):
                    found.append(page)
        except Exception:
            pass
    return found


def lab_console_leave(d):
    for _ in range(5):
        if d.find('Menu', 'push button', 1) is not None:
            return
        for name in ('返回', 'Back', 'Close'):
            if d.find(name, 'push button', 0.5) is not None:
                d.press(name, 'push button')
                break


def close_dialog(d):
    for name in ('Cancel', 'Close', '取消', '關閉'):
        if d.find(name, 'push button', 0.5) is not None:
            d.press(name, 'push button')
            return
    subprocess.run(['xdotool', 'key', 'Escape'], timeout=30)


def settings(d):
    """The lab server's settings, from the labs' hub."""
    labs(d)
    d.press('伺服器設定', limit=30)
    time.sleep(1)


def settings_leave(d):
    close_dialog(d)
    labs_leave(d)


# Steps a screen's starting point may need after a fresh start.
STEPS = {
    'notebook': notebook,
    'exam': exam,
    'exam-report': exam_report,
}


def tour(args=None):
    def practice(k):
        return lambda d: to_practice(d, k)
    return [
        Screen('sign-in', lambda d: None, sign_in_leave, base='sign-in', after='dashboard'),
        Screen('dashboard', lambda d: None, after='dashboard'),
        Screen('drawer', open_drawer, close_drawer),
        Screen('language-drawer', language_drawer, language_leave),
        Screen('ai-setup', ai_setup, ai_setup_leave),
        Screen('practice-single', practice(1), practice_leave),
        Screen('practice-multiple', practice(2), practice_leave),
        Screen('practice-drag-drop', practice(5), practice_leave),
        Screen('practice-simulation', practice(8), practice_leave),
        Screen('search', search, search_leave),
        Screen('exam', exam),
        Screen('exam-report', exam_report, exam_report_leave, base='dashboard>exam', after='dashboard'),
        Screen('review', review, back_to_dashboard),
        Screen('notebook', notebook),
        Screen('notebook-sources', notebook_sources, notebook_sources_leave, base='dashboard>notebook'),
        Screen('notebook-leave', lambda d: None, back_to_dashboard, base='dashboard>notebook', after='dashboard'),
        Screen('labs', labs, labs_leave),
        Screen('settings', settings, settings_leave),
        Screen('lab-console', lab_console, lab_console_leave, typed=terminals),
        Screen('admin-drawer', open_drawer, close_drawer, base='admin'),
        # These screens have no way back to the dashboard: each starts the app anew.
        Screen('admin-users', admin_page('User management', 'Registered Users'), base='admin'),
        Screen('admin-approval', admin_page('Community Approval', None), base='admin'),
        Screen('admin-defaults', admin_page('Restricted defaults', None), base='admin'),
        Screen('admin-ai-model', admin_page('AI 模型與 Remote Config', None), base='admin'),
        Screen('admin-approval-status', admin_page('Approval status', None), base='admin'),
    ]


SHORT = ('sign-in', 'practice-simulation', 'notebook')
