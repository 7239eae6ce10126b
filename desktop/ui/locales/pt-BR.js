// The Brazilian Portuguese catalog of the pages: English source text (internal whitespace as
// single spaces) to its translation, by family, then the patterns for texts built
// around variable parts. Data only; scripts/i18n.js reads it.
(globalThis.__ORVANE_I18N = globalThis.__ORVANE_I18N || {})["pt-BR"] = {
  strings: {
    // --- header and brand ---
    // --- recording and live bars ---
    // --- output and processing notices rendered from desktop data ---
    // --- quick note and search ---
    // --- upcoming and call banners ---
    // --- update banner ---
    // --- command-line setup and what's new ---
    // --- Markdown viewer ---
    // --- meeting list and detail ---
    // --- artifact templates ---
    // --- Recall panel ---
    // --- footer ---
    // --- the jobs, recovery and readiness centers ---
    // --- settings tabs and section titles ---
    // --- settings language row ---
    // --- settings identity ---
    // --- settings general toggles ---
    // --- settings dictation ---
    // --- settings transcription ---
    // --- settings live transcript ---
    // --- settings AI and summarization ---
    // --- settings privacy and consent ---
    // --- settings desktop and screen context ---
    // --- settings call detection ---
    // --- settings pipeline hooks ---
    // --- settings vault, storage and advanced ---
    // --- about panel ---
    // --- status and other transient texts ---
    // --- sub-windows: note, prompt, dictation, palette ---
    "Add Note": "Adicionar nota",
    "Quick capture": "Captura rápida",
    "Add a note": "Adicionar uma nota",
    "Append context to the current session without breaking flow.": "Acrescente contexto à sessão atual sem perder o ritmo.",
    "Local only": "Somente local",
    "What's happening right now...": "O que está acontecendo agora...",
    "⌘Return save · Esc close": "⌘Return salvar · Esc fechar",
    "Ctrl+Return save · Esc close": "Ctrl+Return salvar · Esc fechar",
    "Save Note": "Salvar nota",
    "Note saved": "Nota salva",
    // --- common actions and status ---
    "Retry": "Tentar novamente",
    "Open summary settings": "Abrir ajustes de resumo",
    "Allow access": "Permitir acesso",
    "Choose how to write notes": "Escolher como escrever as notas",
    "Open recording setup": "Abrir configuração de gravação",
    "Open calendar settings": "Abrir ajustes de calendário",
    "Open Cloud settings": "Abrir ajustes do Cloud",
    "Open System Settings": "Abrir Ajustes do Sistema",
    "Something went wrong. Pellum saved the details.": "Algo deu errado. O Pellum salvou os detalhes.",
    "Show details": "Mostrar detalhes",
    "Copy details": "Copiar detalhes",
    "Copied": "Copiado",
    "Couldn’t copy": "Não foi possível copiar",
    "now": "agora",
    "Today": "Hoje",
    "Tomorrow": "Amanhã",
    "Prep": "Preparação",
    "Not signed in": "Sem login",
    "Signing in…": "Entrando…",
    "Signed in · Sync off": "Conectado · Sincronização desativada",
    "Syncing…": "Sincronizando…",
    "Meeting notes up to date": "Notas de reunião em dia",
    "Up to date": "Em dia",
    "Offline · will sync later": "Offline · sincroniza depois",
    "Offline · will sync when you’re back": "Offline · sincroniza quando você voltar",
    "Sync didn’t finish": "A sincronização não terminou",
    "Pellum couldn’t sync your notes this time.": "O Pellum não conseguiu sincronizar suas notas desta vez.",
    "Google account": "Conta Google",
    "Email sign-in": "Login por e-mail",
    "just now": "agora mesmo",
    // --- Coach introduction and onboarding ---
    // --- Coach settings ---
    // --- transcription engines and availability ---
    // --- assistant chat and terminal ---
    "Pellum Terminal": "Terminal do Pellum",
    "Pellum Assistant": "Assistente do Pellum",
    "End Session": "Encerrar sessão",
    "Session ended.": "Sessão encerrada.",
    "Restart": "Reiniciar",
    "Close": "Fechar",
    // --- lists, documents and actions ---
    // --- dictation and meeting prompt ---
    // --- example placeholders ---
    // --- command palette hints ---
    "needs query": "requer busca",
    "opens input": "abre campo de texto",
    "press Enter to run": "pressione Enter para executar",
    // --- transient UI states ---
    // --- dictation type-at-cursor availability ---
    // --- recovery and assistant ---
    // --- contextual footer pieces joined with the content type ---
    // --- dictation status overlay and recovery ---
    // --- dictation Accessibility permission ---
    // --- the command palette ---
    "Search Pellum commands...": "Buscar comandos do Pellum...",
    "Commands": "Comandos",
    "Pellum Palette": "Paleta do Pellum",
    "↑↓ navigate": "↑↓ navegar",
    "⏎ run": "⏎ executar",
    "esc close": "esc fechar",
    "No commands match.": "Nenhum comando corresponde.",
    "No commands available right now.": "Nenhum comando disponível agora.",
    "Recording": "Gravação",
    "Dictation": "Ditado",
    "Navigation": "Navegação",
    "Search": "Buscar",
    "Meeting": "Reunião",
    "Recent": "Recentes",
    "Type your query, then press Enter to run. Escape to cancel.": "Digite sua busca e pressione Enter para executar. Esc para cancelar.",
    "input required": "entrada necessária",
    "no longer available": "não está mais disponível",
    "execute failed": "falha ao executar",
    // --- transcription language drop-down ---
    // --- Pellum AI notes consent and legal links ---
  },
  patterns: [
    { re: "^whisper model at (.+?) looks truncated: file is ([\\d.]+) MB but the (.+?) model should be at least ([\\d.]+) MB\\. A previous download was probably interrupted\\. Fix: rm \\\"(.+?)\\\" && pellum setup --model (.+?)$", to: "o modelo whisper em $1 parece truncado: o arquivo tem $2 MB, mas o modelo $3 deveria ter pelo menos $4 MB. Um download anterior provavelmente foi interrompido. Correção: rm \"$5\" && pellum setup --model $6" },
    { re: "^(\\d+) utterances$", to: "$1 falas" },
    { re: "^(\\d+) utterance$", to: "$1 fala" },
    { re: "^(\\d+) chars$", to: "$1 caracteres" },
    { re: "^Stopping in (\\d+)s$", to: "Parando em $1s" },
    { re: "^in (\\d+) minutes?$", to: "em $1 min" },
    { re: "^Error: (.+)$", to: "Erro: $1" },
    { re: "^Could not start: (.+)$", to: "Não foi possível iniciar: $1" },
    { re: "^Download failed: (.+)$", to: "Falha no download: $1" },
    { re: "^Search error: (.+)$", to: "Erro na busca: $1" },
    { re: "^Could not load weekly summary: (.+)$", to: "Não foi possível carregar o resumo semanal: $1" },
    { re: "^Active - (.+)$", to: "Ativo - $1" },
    { re: "^Desktop app v(.+)$", to: "App para desktop v$1" },
    { re: "^Downloading (.+) model\\.\\.\\.$", to: "Baixando o modelo $1..." },
    { re: "^Queued (\\d+)$", to: "Na fila: $1" },
    { re: "^(.+) call detected$", to: "Chamada do $1 detectada" },
    { re: "^Discussing: (.+)$", to: "Discutindo: $1" },
    { re: "^Setup failed: (.+)$", to: "Falha na configuração: $1" },
    { re: "^Could not close: (.+)$", to: "Não foi possível fechar: $1" },
    { re: "^Downloaded: (.+)$", to: "Baixado: $1" },
    { re: "^Saved in (.+)$", to: "Salvo em $1" },
    { re: "^Symlink was already correct: (.+)$", to: "O link simbólico já estava correto: $1" },
    { re: "^Backed up the previous file to (.+)$", to: "Cópia do arquivo anterior salva em $1" },
    { re: "^Ollama not reachable at (.+)$", to: "Ollama inacessível em $1" },
    { re: "^Phase: (.+)$", to: "Fase: $1" },
    { re: "^Using: (.+) — no API key needed, uses your existing subscription$", to: "Usando: $1 — sem chave de API, usa sua assinatura atual" },
    { re: "^Meetings: (.+) \\((\\d+) files\\) • Memos: (.+) \\((\\d+)\\) • Models: (.+) • Screenshots: (.+) • Total: (.+)$", to: "Reuniões: $1 ($2 arquivos) • Memos: $3 ($4) • Modelos: $5 • Capturas de tela: $6 • Total: $7" },
    { re: "^(\\d+) commands$", to: "$1 comandos" },
    { re: "^(\\d+) command$", to: "$1 comando" },
  ],
};
