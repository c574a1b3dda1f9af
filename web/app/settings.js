// The settings panel, and the two settings the native menu mirrors: the
// language and whether memos are shown.
import { invokeQuietly, insideDesktop } from './bridge.js';
import { language, memosShown, setLanguage, setMemosShown, t } from './i18n.js';
import { el, panel } from './ui.js';

// Tells the native menu the page's language and memo switch; failures are
// of no consequence to the page.
export function pushMenuSettings() {
  if (!insideDesktop()) return;
  invokeQuietly('desktop_set_menu_language', { language: language() });
  invokeQuietly('desktop_set_menu_memos_shown', { shown: memosShown() });
}

export function openSettings(onChange = () => undefined) {
  const { body } = panel('settings', t('settings'));
  const select = el('select', { attrs: { id: 'settings-language' } },
    el('option', { text: 'English', attrs: { value: 'en' } }),
    el('option', { text: '日本語', attrs: { value: 'ja' } }));
  select.value = language();
  select.addEventListener('change', () => {
    setLanguage(select.value);
    pushMenuSettings();
    onChange();
  });
  const memos = el('input', { attrs: { type: 'checkbox', id: 'settings-memos' } });
  memos.checked = memosShown();
  memos.addEventListener('change', () => {
    setMemosShown(memos.checked);
    pushMenuSettings();
    onChange();
  });
  body.append(
    el('label', { attrs: { for: 'settings-language' } }, t('language'), ' ', select),
    el('label', { attrs: { for: 'settings-memos' } }, memos, ' ', t('memos')));
}
