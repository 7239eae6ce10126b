// The Brazilian Portuguese catalog of the pages: English source text (internal whitespace as
// single spaces) to its translation, by family, then the patterns for texts built
// around variable parts. Data only; scripts/i18n.js reads it.
(globalThis.__ORVANE_I18N = globalThis.__ORVANE_I18N || {})["pt-BR"] = {
  strings: {
    // --- header and brand ---
    // --- recording and live bars ---
    "Recording": "Gravando",
    "Stopping…": "Parando…",
    "Open Pellum": "Abrir o Pellum",
    "Open Settings": "Abrir Ajustes",
    "Live transcript is off": "A transcrição ao vivo está desligada",
    "Notes are written when you stop. To read along while you record, turn on live transcript in Settings ▸ General. It takes some processing power while recording.": "As notas são escritas quando você para. Para acompanhar enquanto grava, ligue a transcrição ao vivo em Ajustes ▸ Geral. Ela usa um pouco de processamento durante a gravação.",
    "Starting live transcript…": "Iniciando a transcrição ao vivo…",
    "The first words appear in a few seconds.": "As primeiras palavras aparecem em alguns segundos.",
    "Listening…": "Ouvindo…",
    "Text shows up here a few seconds after it’s spoken.": "O texto aparece aqui alguns segundos depois de ser falado.",
    "Live transcript isn’t available": "A transcrição ao vivo não está disponível",
    "Your recording is not affected. Notes are still written when you stop.": "Sua gravação não é afetada. As notas ainda são escritas quando você para.",
    "You": "Você",
    "Call": "Chamada",
    "No sound from the call yet. Check call audio in Settings.": "Ainda sem som da chamada. Verifique o áudio da chamada em Ajustes.",
    "No sound from your microphone yet. Check your microphone in Settings.": "Ainda sem som do seu microfone. Verifique o microfone em Ajustes.",
    "Stopping": "Parando",
    "Microphone: sound detected": "Microfone: som detectado",
    "Microphone: silent": "Microfone: em silêncio",
    "Call audio: sound detected": "Áudio da chamada: som detectado",
    "Call audio: silent": "Áudio da chamada: em silêncio",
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
    "Record this call?": "Gravar esta chamada?",
    "Pellum · Record this call?": "Pellum · Gravar esta chamada?",
    "The audio stays on this computer. No bot joins.": "O áudio fica neste computador. Nenhum bot entra na chamada.",
    "The audio stays on this Mac. No bot joins.": "O áudio fica neste Mac. Nenhum bot entra na chamada.",
    "Record": "Gravar",
    "Not now": "Agora não",
    "Starting…": "Iniciando…",
    "Could not start recording. Try again.": "Não foi possível iniciar a gravação. Tente de novo.",
    "Could not complete this action. Try again.": "Não foi possível concluir esta ação. Tente de novo.",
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
    // --- lists, documents and actions ---
    // --- dictation and meeting prompt ---
    "Upcoming Meeting": "Próxima reunião",
    "Meeting": "Reunião",
    "More options": "Mais opções",
    "Starting now": "Começando agora",
    "Starts in 1 minute": "Começa em 1 minuto",
    "Started 1 minute ago": "Começou há 1 minuto",
    "Opens the meeting and records it, with your notes ready.": "Abre a reunião e a grava, com suas notas prontas.",
    "Records this meeting, with your notes ready.": "Grava esta reunião, com suas notas prontas.",
    "Join without recording": "Entrar sem gravar",
    "Only open the link": "Só abrir o link",
    "Open notes": "Abrir notas",
    "Open notes only": "Só abrir as notas",
    "Stop": "Parar",
    "Snooze 1 min": "Adiar 1 min",
    "Don’t remind me for this meeting": "Não me lembrar desta reunião",
    "Join & record": "Entrar e gravar",
    "Join Microsoft Teams & record": "Entrar no Microsoft Teams e gravar",
    "Join Google Meet & record": "Entrar no Google Meet e gravar",
    "Join Zoom & record": "Entrar no Zoom e gravar",
    "Opening…": "Abrindo…",
    "The meeting is open, but recording didn’t start. Press Record to try again.": "A reunião está aberta, mas a gravação não começou. Toque em Gravar para tentar de novo.",
    "Recording didn’t start. Press Record to try again.": "A gravação não começou. Toque em Gravar para tentar de novo.",
    "Could not open the meeting. Try again.": "Não foi possível abrir a reunião. Tente de novo.",
    "Recording didn’t start. Try again.": "A gravação não começou. Tente de novo.",
    "Could not open the meeting link. Try again.": "Não foi possível abrir o link da reunião. Tente de novo.",
    "Could not open Pellum. Try again.": "Não foi possível abrir o Pellum. Tente de novo.",
    "Could not snooze this reminder. Try again.": "Não foi possível adiar este lembrete. Tente de novo.",
    "Could not turn off this reminder. Try again.": "Não foi possível desligar este lembrete. Tente de novo.",
    // --- example placeholders ---
    // --- command palette hints ---
    // --- transient UI states ---
    // --- dictation type-at-cursor availability ---
    // --- recovery and assistant ---
    // --- contextual footer pieces joined with the content type ---
    // --- dictation status overlay and recovery ---
    "Dictation": "Ditado",
    "Starting": "Iniciando",
    "Listening": "Ouvindo",
    "Copy only": "Só copiar",
    "Dictating": "Ditando",
    "Finishing": "Finalizando",
    "Done": "Pronto",
    "Click the clipboard to see the text.": "Clique na área de transferência para ver o texto.",
    "Didn’t hear anything": "Não ouvi nada",
    "Couldn’t insert text": "Não foi possível inserir o texto",
    "Dictation failed": "O ditado falhou",
    "Try again. If it keeps happening, restart Pellum.": "Tente de novo. Se continuar acontecendo, reinicie o Pellum.",
    "Model not installed": "Modelo não instalado",
    "Required speech model is missing": "Falta o modelo de fala necessário",
    "Download interrupted. Choose Download to try again.": "Download interrompido. Escolha Baixar para tentar de novo.",
    "Download": "Baixar",
    "Audio saved": "Áudio salvo",
    "Your words are safe. Recover text when you’re ready.": "Suas palavras estão seguras. Recupere o texto quando quiser.",
    "Recover text": "Recuperar texto",
    "Release to finish. Escape cancels.": "Solte para terminar. Esc cancela.",
    "Tap again to finish, or choose Finish. Escape cancels.": "Toque de novo para terminar ou escolha Concluir. Esc cancela.",
    "Finish dictation": "Concluir o ditado",
    "Cancel dictation without inserting": "Cancelar o ditado sem inserir",
    "Show copied text": "Mostrar o texto copiado",
    "Couldn’t finish": "Não foi possível concluir",
    "Couldn’t cancel": "Não foi possível cancelar",
    "Try again, or press Escape.": "Tente de novo ou pressione Esc.",
    "Dictation unavailable": "Ditado indisponível",
    "Pellum couldn’t start the dictation display. Try your shortcut again, or restart Pellum.": "O Pellum não conseguiu abrir o painel de ditado. Tente o atalho de novo ou reinicie o Pellum.",
    "Copy again": "Copiar de novo",
    "Copied again. Switch to the remote, then paste.": "Copiado de novo. Vá para a máquina remota e cole.",
    "Couldn’t copy again. Copy it from Library.": "Não foi possível copiar de novo. Copie pela Biblioteca.",
    "Paste with Ctrl+V": "Cole com Ctrl+V",
    "Paste with ⌘V": "Cole com ⌘V",
    "Click a field, Ctrl+V": "Clique num campo, Ctrl+V",
    "Go back, then Ctrl+V": "Volte e use Ctrl+V",
    "Sent to remote, Ctrl+V": "Enviado ao remoto, Ctrl+V",
    "Copied on this computer. If the remote pastes older text, switch apps and back.": "Copiado neste computador. Se o remoto colar um texto antigo, troque de app e volte.",
    "Copied on this Mac. If the remote pastes older text, switch apps and back.": "Copiado neste Mac. Se o remoto colar um texto antigo, troque de app e volte.",
    "Recovering…": "Recuperando…",
    "Recovering dictation": "Recuperando o ditado",
    "Text recovered": "Texto recuperado",
    "Recovered dictation from saved audio.": "Ditado recuperado do áudio salvo.",
    "Audio is still safe": "O áudio continua seguro",
    "Try again": "Tentar de novo",
    "Download didn’t finish": "O download não terminou",
    "The download didn’t finish.": "O download não terminou.",
    "A model download is already in progress": "Já há um download de modelo em andamento",
    "Ready · use your shortcut": "Pronto · use seu atalho",
    "Download in progress": "Download em andamento",
    "Dictation starting.": "Ditado iniciando.",
    "Dictation listening.": "Ditado ouvindo.",
    "Dictation finishing.": "Ditado finalizando.",
    "Dictation inserted.": "Ditado inserido.",
    "Dictation pasted.": "Ditado colado.",
    "Dictation copied. Paste it with Control-V.": "Ditado copiado. Cole com Control-V.",
    "Dictation model not installed.": "Modelo de ditado não instalado.",
    "Dictation audio saved for recovery.": "Áudio do ditado salvo para recuperação.",
    "Close": "Fechar",
    "Paste": "Colar",
    // --- dictation Accessibility permission ---
    "Allow pasting": "Permitir colar",
    "Pasting is on": "Colar está ativado",
    "Restart Pellum": "Reiniciar o Pellum",
    "Accessibility is on, but macOS hasn’t applied it yet. Quit and reopen Pellum.": "A Acessibilidade está ativada, mas o macOS ainda não a aplicou. Feche e abra o Pellum de novo.",
    "Turn on Pellum": "Ative o Pellum",
    "In Privacy & Security › Accessibility, switch on Pellum. Add it with + if it’s not listed.": "Em Privacidade e Segurança › Acessibilidade, ative o Pellum. Adicione-o com + se ele não estiver na lista.",
    "Open System Settings › Privacy & Security › Accessibility and switch on Pellum.": "Abra Ajustes do Sistema › Privacidade e Segurança › Acessibilidade e ative o Pellum.",
    "Still off. If Pellum is already on, remove it with − and add it again with +.": "Ainda desativado. Se o Pellum já estiver ativado, remova-o com − e adicione de novo com +.",
    "Check again": "Verificar de novo",
    // --- the command palette ---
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
  ],
};
