; data.asm - the shell's messages (DOS's shell's words, which batch files and people look
; for), its tables, and the memory it works in. Everything after text_end is uninitialized
; memory inside the shell's block, zeroed at the start; every buffer has its bound beside it.

; Messages: each ends with its line break unless it is a question or part of a line.
m_bad_command   db "Bad command or file name", CR, LF, 0
m_not_found     db "File not found", CR, LF, 0
m_not_found_dash db "File not found - ", 0
m_bad_drive     db "Invalid drive spec", "ification", CR, LF, 0
m_disk_full     db "Insufficient disk space", CR, LF, 0
m_duplicate     db "Duplicate file name or file not found", CR, LF, 0
m_bad_directory db "Invalid directory", CR, LF, 0
m_cannot_make   db "Unable to create directory", CR, LF, 0
m_cannot_remove db "Invalid path, not directory,", CR, LF, "or directory not empty", CR, LF, 0
m_label_missing db "Label not found", CR, LF, 0
m_syntax        db "Syntax error", CR, LF, 0
m_env_full      db "Out of environment space", CR, LF, 0
m_no_path       db "No Path", CR, LF, 0
m_batch_missing db "Batch file missing", CR, LF, 0
m_for_nested    db "FOR cannot be nested", CR, LF, 0
m_too_deep      db "Insufficient memory", CR, LF, 0
m_pipe          db "Intermediate file error during pipe", CR, LF, 0
m_create        db "File creation error", CR, LF, 0
m_too_big       db "Program too big to fit in memory", CR, LF, 0
m_exec_failure  db "EXEC failure", CR, LF, 0
m_parameters    db "Invalid number of parameters", CR, LF, 0
m_bad_switch    db "Invalid parameter", CR, LF, 0
m_onto_itself   db "File cannot be copied onto itself", CR, LF, 0
m_lost          db "Content of destination lost before copy", CR, LF, 0
m_access_denied db "Access denied", CR, LF, 0
m_path_not_found db "Path not found", CR, LF, 0
m_drive_not_ready db "Current drive is no longer valid", 0
m_must_on_off   db "Must specify ON or OFF", CR, LF, 0
m_copied        db " File(s) copied", 0
m_files         db " File(s) ", 0
m_bytes_free    db " bytes free", 0
m_volume_in     db " Volume in drive ", 0
m_is            db " is ", 0
m_no_label      db " has no label", 0
m_directory_of  db " Directory of  ", 0
m_dir_cell      db " <DIR>   ", 0
m_strike        db "Strike a key when ready . . . ", 0
m_sure          db "Are you sure (Y/N)? ", 0
m_terminate     db "Terminate batch job (Y/N)? ", 0
m_echo_is       db "ECHO is ", 0
m_break_is      db "BREAK is ", 0
m_verify_is     db "VERIFY is ", 0
m_version       db "DOS Version ", 0

s_crlf          db CR, LF
s_empty         db 0
s_on            db "ON", 0
s_off           db "OFF", 0
m_on            db "on", 0
m_off           db "off", 0
s_not           db "NOT", 0
s_errorlevel    db "ERRORLEVEL", 0
s_exist         db "EXIST", 0
s_path          db "PATH", 0
s_prompt        db "PROMPT", 0
s_temp          db "TEMP", 0
s_comspec       db "COMSPEC", 0
s_command       db "COMMAND", 0
s_command_com   db "COMMAND.COM", 0
s_default_prompt db "$N$G", 0
s_star_star     db "*.*", 0
s_cls           db 1Bh, "[2J", 0
s_days          db "SunMonTueWedThuFriSat"
ext_list        db ".COM", 0, ".EXE", 0, ".BAT", 0, 0
vol_pattern     db "C:\*.*", 0

; The prompt's $ codes: the letter, the routine that writes it.
prompt_codes:
        db 'G'
        dw p_greater
        db 'L'
        dw p_less
        db 'B'
        dw p_bar
        db 'Q'
        dw p_equals
        db '$'
        dw p_dollar
        db 'H'
        dw p_backspace
        db 'E'
        dw p_escape
        db '_'
        dw p_newline
        db 'N'
        dw p_drive
        db 'P'
        dw p_path
        db 'V'
        dw p_version
        db 'T'
        dw p_time
        db 'D'
        dw p_date
        db 0

; The internal commands: name, routine.
commands:
        dw c_dir, cmd_dir
        dw c_type, cmd_type
        dw c_copy, cmd_copy
        dw c_del, cmd_del
        dw c_erase, cmd_del
        dw c_ren, cmd_ren
        dw c_rename, cmd_ren
        dw c_md, cmd_md
        dw c_mkdir, cmd_md
        dw c_cd, cmd_cd
        dw c_chdir, cmd_cd
        dw c_rd, cmd_rd
        dw c_rmdir, cmd_rd
        dw c_echo, cmd_echo
        dw c_set, cmd_set
        dw c_path, cmd_path
        dw c_prompt, cmd_prompt
        dw c_ver, cmd_ver
        dw c_vol, cmd_vol
        dw c_cls, cmd_cls
        dw c_pause, cmd_pause
        dw c_rem, cmd_rem
        dw c_exit, cmd_exit
        dw c_shift, cmd_shift
        dw c_goto, cmd_goto
        dw c_if, cmd_if
        dw c_call, cmd_call
        dw c_break, cmd_break
        dw c_verify, cmd_verify
        dw 0
c_dir           db "DIR", 0
c_type          db "TYPE", 0
c_copy          db "COPY", 0
c_del           db "DEL", 0
c_erase         db "ERASE", 0
c_ren           db "REN", 0
c_rename        db "RENAME", 0
c_md            db "MD", 0
c_mkdir         db "MKDIR", 0
c_cd            db "CD", 0
c_chdir         db "CHDIR", 0
c_rd            db "RD", 0
c_rmdir         db "RMDIR", 0
c_echo          db "ECHO", 0
c_set           db "SET", 0
c_path          db "PATH", 0
c_prompt        db "PROMPT", 0
c_ver           db "VER", 0
c_vol           db "VOL", 0
c_cls           db "CLS", 0
c_pause         db "PAUSE", 0
c_rem           db "REM", 0
c_exit          db "EXIT", 0
c_shift         db "SHIFT", 0
c_goto          db "GOTO", 0
c_if            db "IF", 0
c_call          db "CALL", 0
c_break         db "BREAK", 0
c_verify        db "VERIFY", 0

exec_block      dw 0                    ; the environment: a copy of the shell's
block_tail      dw tail, 0
block_fcb1      dw fcb1, 0
block_fcb2      dw fcb2, 0

                align 16, db 0
text_end:
absolute text_end
env_fallback    resb 16                 ; an empty environment when no block can be had (first: on a paragraph)
; The shell's state.
echo_on         resb 1
broken          resb 1                  ; a Ctrl-C came: a batch file asks whether to go on
child_running   resb 1
reading_line    resb 1
input_ended     resb 1
ahead_any       resb 1                  ; line_ahead: 1 past the LF before the line, 2 in its text
ahead_lf        resb 1                  ; an LF ends the line last_line reads
errorlevel      resb 1
last_bad        resb 1                  ; the last command was not found
call_next       resb 1                  ; the next batch file nests (CALL)
found_kind      resb 1                  ; C, E or B: the kind of program located
interactive     resb 1
single_pending  resb 1                  ; /C or /K: a command to run first
report_level    resb 1                  ; /R: the exit code is ERRORLEVEL, or 1 for a bad command
env_no_free     resb 1
depth           resb 1                  ; batch files under way
char_out        resb 1
saved_sp        resw 1
ahead_at        resw 2                  ; where the next line of a standard input file begins
ahead_length    resw 2                  ; the bytes of a line 0Ah would not end
old_int24       resd 1
env_bytes       resw 1
env_asked       resw 1
line_at         resw 1
command_at      resw 1
tail_at         resw 1
saved_in        resw 1
saved_out       resw 1
extension       resw 1
path_at         resw 1
q_out           resw 1
word_count      resw 1
word_at         resw kWords

; Lines and words: each holds DOS's longest line (127 characters) and its NUL.
line_buffer     resb 2 + 128            ; function 0Ah's: its size, its count, the line
single_text     resb 128                ; the command of /C or /K
raw_line        resb 128                ; a batch file's line as read
line            resb 128                ; the line to run, %s put in
seg_text        resb 128                ; one command of a pipeline
cmd_text        resb 128                ; that command without its redirections
set_name        resb 128
prompt_text     resb 128
path_text       resb 128
words_text      resb 640
words_text_end:
num_text        resb 11
num_end         resb 1
fcb_a           resb 12
fcb_b           resb 12
cell_text       resb 16

; Running programs.
program         resb 80
candidate       resb 160
tail            resb 128
in_name         resb 80
out_name        resb 80
append          resb 1
pipe_in         resb 80
pipe_out        resb 80
pipe_raw        resb 80
fcb1            resb 37
fcb2            resb 37
dta             resb 128

; Batch files.
batch_handle    resw 1
line_state      resb 1
line_any        resb 1
if_not          resb 1
if_at           resw 1
if_start        resw 1
batch_buffer    resb 128
label_text      resb 9
label_other     resb 9
if_word_text    resb 128
if_other        resb 128
item_text       resb 80
contexts        resb BC_SIZE * (kMaxDepth + 1)

; Files.
full_path       resb 128
pattern         resb 128
dir_shown       resb 128
found_name      resb 128
new_name        resb 128
dir_end         resw 1
dir_lines       resw 1
dir_count       resw 1
ren_new         resw 1
type_handle     resw 1
dir_wide        resb 1
dir_paged       resb 1
dir_column      resb 1
type_ended      resb 1
ren_failed      resb 1

; COPY.
copy_count      resw 1
dest_at         resw 1
src_word        resw 1
src_short       resw 1
src_handle      resw 1
dest_handle     resw 1
src_at          resw kSources
src_mode        resb kSources
src_count       resb 1
src_index       resb 1
src_mode_now    resb 1
src_listed      resb 1
dest_mode       resb 1
dest_kind       resb 1
dest_implied    resb 1
copy_join       resb 1
copy_plus       resb 1
copy_concat     resb 1                  ; a + joins the sources
copy_switch     resb 1
copy_stop       resb 1
transfer_mode   resb 1
transfer_end    resb 1
joined_any      resb 1
first_source    resb 1
dest_pattern    resb 13
dest_full       resb 128
src_name        resb 128
shown_name      resb 128                ; a name as COPY shows it
q_one           resb 128
q_two           resb 128
copy_buffer     resb kCopyBuffer        ; also line_ahead's, while the shell reads its line

                resb 1024                ; the stack
stack_top:
image_end:
