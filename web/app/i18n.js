// The page's two languages, the saved choice and the memo switch.

const kLanguageKey = 'vexa-language';
const kMemosKey = 'vexa-memos-shown';

const kTexts = {
  en: {
    homeTitle: 'Start',
    recent: 'Recent documents',
    noRecent: 'No recent documents yet.',
    open: 'Open…',
    create: 'New deck',
    forget: 'Remove from list',
    settings: 'Settings',
    language: 'Language',
    memos: 'Show memos',
    close: 'Close',
    loading: 'Loading…',
    saveFailed: 'Could not save: ',
    saved: 'Saved a copy.',
    openFailed: 'Could not open: ',
    newFailed: 'Could not create the deck: ',
    notice: 'Notice',
    updateChecking: 'Checking for updates…',
    updateNone: 'Quillora is up to date.',
    updateAvailable: 'An update is available.',
    updateReady: 'An update is ready. Restart to use it.',
    bridgeClients: 'Connected agents',
    noBridgeClients: 'No agent is connected.',
    clientWaiting: 'wants to work on shared documents.',
    clientApprove: 'Approve',
    clientDecline: 'Decline',
    clientRemember: 'Remember',
    clientRemembered: 'remembered',
    clientDisconnect: 'Disconnect',
    rememberedClients: 'Remembered agents',
    client_read: 'Read',
    client_selection: 'Selection',
    client_propose: 'Propose edits',
    client_readOnly: 'Read only',
    shareWithAi: 'Share with AI',
    chooser: 'Open a document',
    pages: 'pages',
    source: 'Source',
    format: 'Format',
    notes: 'Notes',
    problems: 'Problems',
    noProblems: 'No problems found.',
    exportPdf: 'Export to PDF',
  },
  ja: {
    homeTitle: 'スタート',
    recent: '最近使った書類',
    noRecent: '最近使った書類はまだありません。',
    open: '開く…',
    create: '新規デッキ',
    forget: 'リストから削除',
    settings: '設定',
    language: '言語',
    memos: 'メモを表示',
    close: '閉じる',
    loading: '読み込み中…',
    saveFailed: '保存できませんでした: ',
    saved: 'コピーを保存しました。',
    openFailed: '開けませんでした: ',
    newFailed: 'スライドを作成できませんでした: ',
    notice: 'お知らせ',
    updateChecking: 'アップデートを確認しています…',
    updateNone: 'Quillora は最新です。',
    updateAvailable: 'アップデートがあります。',
    updateReady: 'アップデートの準備ができました。再起動すると適用されます。',
    bridgeClients: '接続中のエージェント',
    noBridgeClients: '接続中のエージェントはありません。',
    clientWaiting: 'が共有書類での作業を求めています。',
    clientApprove: '許可',
    clientDecline: '拒否',
    clientRemember: '記憶する',
    clientRemembered: '記憶済み',
    clientDisconnect: '切断',
    rememberedClients: '記憶したエージェント',
    client_read: '読み取り',
    client_selection: '選択範囲',
    client_propose: '編集の提案',
    client_readOnly: '読み取り専用',
    shareWithAi: 'AI と共有',
    chooser: '書類を開く',
    pages: 'ページ',
    source: 'ソース',
    format: '書式',
    notes: 'ノート',
    problems: '問題',
    noProblems: '問題は見つかりませんでした。',
    exportPdf: 'PDF に書き出す',
  },
};

function read(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Private browsing: the choice lasts for this page only.
  }
}

export function language() {
  const saved = read(kLanguageKey);
  if (saved === 'en' || saved === 'ja') return saved;
  return (navigator.language || 'en').toLowerCase().startsWith('ja') ? 'ja' : 'en';
}

export function setLanguage(value) {
  write(kLanguageKey, value === 'ja' ? 'ja' : 'en');
}

export function memosShown() {
  return read(kMemosKey) !== 'false';
}

export function setMemosShown(shown) {
  write(kMemosKey, shown ? 'true' : 'false');
}

export function t(key) {
  return kTexts[language()][key] ?? kTexts.en[key] ?? key;
}
