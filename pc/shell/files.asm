; files.asm - the internal commands on files and directories: DIR, TYPE, DEL/ERASE, REN,
; MD, CD, RD and VOL, each through DOS's handle and find functions.

; search_parts - splits a file name argument into what DIR, DEL and REN search for: its full
; path in full_path; when it names a directory (or a drive, or ends in a backslash), that
; directory with \*.* in pattern; otherwise the name itself. dir_end marks where the directory
; part of pattern ends (the names found go there).
; In: SI (a name; empty for the current directory). Out: pattern, dir_end, dir_shown (the
; directory as "Directory of" shows it); CF set on a drive that is not there (said so).
; Keeps nothing but segments.
search_parts:
        mov di, full_path
        call qualify
        jnc .qualified
        mov si, m_bad_drive
        cmp ax, 15
        je .say
        mov si, m_path_not_found
.say:
        call say
        stc
        ret
.qualified:
        mov si, full_path
        mov di, pattern
        mov cx, 116
        call str_copy
        mov si, full_path
        call has_wildcards
        jnz .name
        mov di, full_path
        call str_len
        cmp cx, 3
        je .directory                   ; the root
        mov dx, full_path
        mov ax, 4300h
        int 21h
        jc .name
        test cl, 10h
        jz .name
.directory:
        mov si, full_path
        mov di, dir_shown
        mov cx, 127
        call str_copy
        mov di, pattern
        call str_len
        add di, cx
        cmp byte [di - 1], '\'
        je .star
        mov al, '\'
        stosb
.star:
        mov [dir_end], di
        mov si, s_star_star
        mov cx, 4
        call str_copy
        clc
        ret
.name:
        mov si, pattern
        call name_part
        mov [dir_end], di
        mov cx, di                      ; the directory shown: up to the name, root kept
        sub cx, pattern
        mov si, pattern
        mov di, dir_shown
        rep movsb
        cmp byte [di - 1], '\'
        jne .shown
        cmp di, dir_shown + 3
        jbe .shown
        dec di
.shown:
        mov byte [di], 0
        mov si, [dir_end]
.dot:                                   ; a name without an extension means NAME.*
        lodsb
        or al, al
        jz .no_dot
        cmp al, '.'
        jne .dot
        clc
        ret
.no_dot:
        dec si
        mov di, si
        mov ax, '.*'
        stosw
        mov byte [di], 0
        clc
        ret

; found_path - the directory part of pattern and the name the last search found (in dta), as
; one path in found_name.
; Keeps nothing but segments.
found_path:
        mov si, pattern
        mov di, found_name
        mov cx, [dir_end]
        sub cx, pattern
        rep movsb
        mov si, dta + 1Eh
        mov cx, 13
        jmp str_copy

; find_first - find first of pattern with attributes CX, into the shell's DTA.
; In: CX. Out: CF set when nothing is found (AX the error). Keeps nothing but segments.
find_first:
        call own_dta
        mov dx, pattern
        mov ah, 4Eh
        int 21h
        ret

; find_next - the next file of the search in the shell's DTA.
; Out: CF set when there are no more. Keeps nothing but segments.
find_next:
        call own_dta
        mov ah, 4Fh
        int 21h
        ret

; cmd_dir - DIR [NAME] [/W] [/P]: the volume, the directory, one line per file (name, size or
; <DIR>, date, time) or five names a line with /W, a pause each screenful with /P, then the
; count and the free space.
; In: SI at the arguments. Keeps nothing but segments.
cmd_dir:
        call words
        mov al, 'W'
        call has_switch
        mov al, 0
        jne .not_wide
        mov al, 1
.not_wide:
        mov [dir_wide], al
        mov al, 'P'
        call has_switch
        mov al, 0
        jne .not_paged
        mov al, 1
.not_paged:
        mov [dir_paged], al
        mov word [dir_lines], 0
        mov word [dir_count], 0
        mov byte [dir_column], 0
        call first_name
        call search_parts
        jc .done
        call dir_line
        call out_crlf
        mov al, [full_path]
        call volume_line
        call dir_line
        mov si, m_directory_of
        call out_z
        mov si, dir_shown
        call out_line
        call dir_line
        call out_crlf
        mov cx, 10h
        call find_first
        jnc .entry
        mov si, m_not_found
        jmp say
.entry:
        cmp byte [broken], 0
        jne .done
        inc word [dir_count]
        cmp byte [dir_wide], 0
        jne .wide
        call dir_line
        call dir_entry
        jmp .next
.wide:
        cmp byte [dir_column], 0
        jne .cell
        call dir_line
        jmp .cell_now
.cell:
        mov cx, 4
        call out_spaces
.cell_now:
        call out_name_cells
        inc byte [dir_column]
        cmp byte [dir_column], 5
        jb .next
        mov byte [dir_column], 0
        call out_crlf
.next:
        call find_next
        jnc .entry
        cmp byte [dir_column], 0
        je .counted
        call out_crlf
.counted:
        call dir_line
        mov ax, [dir_count]
        xor dx, dx
        mov cx, 9
        call out_dec
        mov si, m_files
        call out_z
        mov dl, [full_path]
        sub dl, 'A' - 1
        call free_bytes
        mov cx, 10
        call out_dec
        mov si, m_bytes_free
        call out_line
.done:
        ret

; dir_line - before a line of DIR /P: the pause once a screenful (23 lines) is out.
; Keeps all but AX.
dir_line:
        cmp byte [dir_paged], 0
        je .done
        cmp word [dir_lines], 23
        jb .count
        call pause_key
        mov word [dir_lines], 0
.count:
        inc word [dir_lines]
.done:
        ret

; volume_line - " Volume in drive X is LABEL" or " Volume in drive X has no label".
; In: AL (the drive's letter). Keeps nothing but segments.
volume_line:
        mov [vol_pattern], al
        mov si, m_volume_in
        call out_z
        call out_char
        call own_dta
        mov dx, vol_pattern
        mov cx, 08h
        mov ah, 4Eh
        int 21h
        jc .none
        test byte [dta + 15h], 08h
        jz .none
        mov si, m_is
        call out_z
        mov si, dta + 1Eh               ; the label's eleven characters, without the dot
.label:
        lodsb
        or al, al
        jz .end
        cmp al, '.'
        je .label
        call out_char
        jmp .label
.end:
        jmp out_crlf
.none:
        mov si, m_no_label
        jmp out_line

; out_name_cells - the name found in dta as DOS lays it out: eight characters, a blank, three.
; Keeps nothing but segments.
out_name_cells:
        mov si, dta + 1Eh
        mov di, fcb_a
        cmp byte [si], '.'
        jne .name
        mov cx, 11                      ; "." and ".." as they are
        mov al, ' '
        push di
        rep stosb
        pop di
.dots:
        lodsb
        or al, al
        jz .laid
        stosb
        jmp .dots
.name:
        call to_fcb_name
.laid:
        mov si, fcb_a
        mov di, cell_text
        mov cx, 8
        rep movsb
        mov al, ' '
        stosb
        movsw
        movsb
        mov byte [di], 0
        mov si, cell_text
        jmp out_z

; dir_entry - one line of DIR: name, size (or <DIR>), date and time of the file in dta.
; Keeps nothing but segments.
dir_entry:
        call out_name_cells
        test byte [dta + 15h], 10h
        jz .size
        mov si, m_dir_cell
        call out_z
        jmp .date
.size:
        mov ax, [dta + 1Ah]
        mov dx, [dta + 1Ch]
        mov cx, 9
        call out_dec
.date:
        mov cx, 2
        call out_spaces
        mov ax, [dta + 18h]             ; yyyyyyym mmmddddd
        push ax
        mov cl, 5
        shr ax, cl
        and al, 0Fh
        mov ah, ' '
        call out_2
        mov al, '-'
        call out_char
        pop ax
        push ax
        and al, 1Fh
        mov ah, '0'
        call out_2
        mov al, '-'
        call out_char
        pop ax
        mov al, ah
        shr al, 1
        xor ah, ah
        add ax, 80
        mov bl, 100
        div bl
        mov al, ah
        mov ah, '0'
        call out_2
        mov cx, 2
        call out_spaces
        mov ax, [dta + 16h]             ; hhhhhmmm mmmsssss
        push ax
        mov al, ah
        mov cl, 3
        shr al, cl                      ; the hour, shown from 1 to 12 with a or p
        mov bl, 'a'
        cmp al, 12
        jb .morning
        mov bl, 'p'
        sub al, 12
.morning:
        or al, al
        jnz .hour
        mov al, 12
.hour:
        mov ah, ' '
        call out_2
        mov al, ':'
        call out_char
        pop ax
        mov cl, 5
        shr ax, cl
        and al, 3Fh
        mov ah, '0'
        call out_2
        mov al, bl
        call out_char
        jmp out_crlf

; free_bytes - the free space of a drive (36h), in bytes, held at 4 GB less one.
; In: DL (0 the current drive, 1 A:...). Out: DX:AX. Keeps nothing but segments.
free_bytes:
        mov ah, 36h
        int 21h
        cmp ax, 0FFFFh
        je .none
        mul cx                          ; bytes a cluster
        push dx
        push ax
        mov ax, bx
        pop cx                          ; the low word of a cluster's bytes
        mul cx
        mov cx, ax                      ; free clusters * low word: DX:CX
        pop ax                          ; the high word of a cluster's bytes (0 or 1)
        push dx
        mul bx
        pop dx
        add dx, ax
        mov ax, cx
        ret
.none:
        xor ax, ax
        xor dx, dx
        ret

; cmd_type - TYPE NAME: the file to standard output, up to its first ^Z.
; In: SI at the arguments. Keeps nothing but segments.
cmd_type:
        call words
        call names_count
        or ax, ax
        jz .parameters
        call first_name
        call has_wildcards
        jnz .not_found
        mov dx, si
        mov ax, 3D00h
        int 21h
        jc .not_found
        mov [type_handle], ax
.chunk:
        cmp byte [broken], 0
        jne .close
        mov bx, [type_handle]
        mov dx, copy_buffer
        mov cx, kCopyBuffer
        mov ah, 3Fh
        int 21h
        jc .close
        or ax, ax
        jz .close
        mov cx, ax
        mov di, copy_buffer
        mov al, 1Ah
        push cx
        repne scasb
        pop cx
        jne .whole
        mov cx, di
        sub cx, copy_buffer + 1
        mov byte [type_ended], 1
        jmp .write
.whole:
        mov byte [type_ended], 0
.write:
        mov dx, copy_buffer
        mov bx, 1
        mov ah, 40h
        jcxz .written
        int 21h
.written:
        cmp byte [type_ended], 0
        je .chunk
.close:
        mov bx, [type_handle]
        mov ah, 3Eh
        int 21h
        ret
.not_found:
        mov si, m_not_found
        jmp say
.parameters:
        mov si, m_parameters
        jmp say

; cmd_del - DEL NAME (ERASE): deletes the files the name finds; for every file of a directory
; (*.* or a directory's name) it asks first.
; In: SI at the arguments. Keeps nothing but segments.
cmd_del:
        call words
        call names_count
        or ax, ax
        jz .parameters
        call first_name
        call search_parts
        jc .done
        mov si, [dir_end]
        mov di, fcb_b
        call to_fcb_name
        mov di, fcb_b
        mov cx, 11
        mov al, '?'
        repe scasb
        jne .find
        mov si, m_sure
        call ask_yes_no
        jc .done
.find:
        mov cx, 0
        call find_first
        jc .not_found
.each:
        cmp byte [broken], 0
        jne .done
        call found_path
        mov dx, found_name
        mov ah, 41h
        int 21h
        jnc .next
        mov si, m_access_denied
        call say
.next:
        call find_next
        jnc .each
.done:
        ret
.not_found:
        mov si, m_not_found
        jmp say
.parameters:
        mov si, m_parameters
        jmp say

; cmd_ren - REN OLD NEW (RENAME): renames each file OLD finds to NEW, whose wildcards keep the
; old name's characters; NEW has no directory of its own.
; In: SI at the arguments. Keeps nothing but segments.
cmd_ren:
        call words
        call names_count
        cmp ax, 2
        jne .parameters
        call first_name
        push si
        mov ax, 1
        call word_of                    ; the second name (switches aside: REN takes none)
        call name_part
        mov [ren_new], di
        pop si
        call search_parts
        jc .done
        mov cx, 0
        call find_first
        jc .duplicate
        mov byte [ren_failed], 0
.each:
        cmp byte [broken], 0
        jne .done
        call found_path
        mov si, dta + 1Eh
        mov bx, [ren_new]
        mov di, cell_text
        call map_name
        mov si, pattern                 ; the new name in the same directory
        mov di, new_name
        mov cx, [dir_end]
        sub cx, pattern
        rep movsb
        mov si, cell_text
        mov cx, 13
        call str_copy
        mov dx, found_name
        mov di, new_name
        mov ah, 56h
        int 21h
        jnc .next
        mov byte [ren_failed], 1
.next:
        call find_next
        jnc .each
        cmp byte [ren_failed], 0
        je .done
.duplicate:
        mov si, m_duplicate
        call say
.done:
        ret
.parameters:
        mov si, m_parameters
        jmp say

; cmd_md - MD NAME (MKDIR): makes a directory.
; In: SI at the arguments. Keeps nothing but segments.
cmd_md:
        mov bx, 39h
        mov di, m_cannot_make
        jmp dir_call

; cmd_rd - RD NAME (RMDIR): removes an empty directory.
; In: SI at the arguments. Keeps nothing but segments.
cmd_rd:
        mov bx, 3Ah
        mov di, m_cannot_remove
        ; fall through
; dir_call - the directory function BL on the argument's one name, or message DI when it fails.
; In: SI, BL, DI. Keeps nothing but segments.
dir_call:
        push di
        push bx
        call words
        call names_count
        pop bx
        pop di
        cmp ax, 1
        jne .parameters
        push di
        call first_name
        mov dx, si
        mov ah, bl
        int 21h
        pop si
        jc say
        ret
.parameters:
        mov si, m_parameters
        jmp say

; cmd_cd - CD (CHDIR): with nothing, the current directory; with a drive alone, that drive's;
; with a name, makes it the current directory of its drive.
; In: SI at the arguments. Keeps nothing but segments.
cmd_cd:
        call words
        call first_name
        cmp byte [si], 0
        je .show
        cmp word [si + 1], ':'
        je .show
        mov dx, si
        mov ah, 3Bh
        int 21h
        jnc .done
        mov si, m_bad_directory
        jmp say
.show:
        mov di, full_path
        call qualify
        jc .bad_drive
        mov si, full_path
        jmp out_line
.bad_drive:
        mov si, m_bad_drive
        jmp say
.done:
        ret

; cmd_vol - VOL [D:]: the drive's volume label.
; In: SI at the arguments. Keeps nothing but segments.
cmd_vol:
        call words
        call first_name
        mov di, full_path
        call qualify
        jc .bad_drive
        call out_crlf
        mov al, [full_path]
        jmp volume_line
.bad_drive:
        mov si, m_bad_drive
        jmp say
