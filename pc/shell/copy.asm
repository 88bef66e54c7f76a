; copy.asm - COPY: one file or many (wildcards) to a file, a directory or new names; sources
; joined with + into one file; devices (CON, PRN, NUL...) on either side. /A reads a source up
; to its first ^Z and writes a ^Z after the destination; /B copies every byte. A switch holds
; for the name before it and the names after it. Without switches a copy is /B and a joining
; /A, as DOS's shell has it, and a device is read as /A.

; cmd_copy - COPY SOURCE[+SOURCE...] [DESTINATION], with /A, /B and /V.
; In: SI at the arguments. Keeps nothing but segments.
cmd_copy:
        call words
        call copy_parse
        jc .done
        mov word [copy_count], 0
        mov byte [copy_stop], 0
        call copy_destination
        jc .counted
        cmp byte [copy_join], 0
        jne .join
        call copy_each
        jmp .counted
.join:
        call copy_joined
.counted:
        mov ax, [copy_count]
        xor dx, dx
        mov cx, 9
        call out_dec
        mov si, m_copied
        call out_line
.done:
        ret

; copy_parse - the words into sources (src_at, src_mode, src_count) and the destination
; (dest_at, dest_mode; 0 when there is none), and whether they are joined (copy_join).
; Out: CF set when they make no copy (said so). Keeps nothing but segments.
copy_parse:
        mov byte [src_count], 0
        mov word [dest_at], 0
        mov byte [dest_mode], 0
        mov byte [copy_join], 0
        mov byte [copy_concat], 0
        mov byte [copy_plus], 0
        mov byte [copy_switch], 0
        mov cx, [word_count]
        mov bx, word_at
.next:
        or cx, cx
        jnz .word
        jmp .parsed
.word:
        mov si, [bx]
        add bx, 2
        dec cx
        mov al, [si]
        cmp al, '/'
        je .switch
        cmp al, '+'
        je .plus
        mov dl, [copy_switch]
        cmp byte [src_count], 0
        je .source
        cmp byte [copy_plus], 0
        jne .source
        cmp word [dest_at], 0
        jne .too_many
        mov [dest_at], si
        mov [dest_mode], dl
        jmp .next
.source:
        mov byte [copy_plus], 0
        xor ax, ax
        mov al, [src_count]
        cmp al, kSources
        jae .too_many
        mov di, ax
        mov [src_mode + di], dl
        shl di, 1
        mov [src_at + di], si
        inc byte [src_count]
        jmp .next
.plus:
        mov byte [copy_plus], 1
        mov byte [copy_join], 1
        mov byte [copy_concat], 1
        jmp .next
.switch:
        mov al, [si + 1]
        cmp al, 'A'
        je .mode
        cmp al, 'B'
        je .mode
        cmp al, 'V'
        je .next
        mov si, m_bad_switch
        jmp .refuse
.mode:
        mov [copy_switch], al
        cmp word [dest_at], 0           ; the name before it takes it too
        je .on_source
        mov [dest_mode], al
        jmp .next
.on_source:
        xor di, di
        mov dl, [src_count]
        or dl, dl
        jz .next
        mov di, dx
        and di, 0FFh
        mov [src_mode + di - 1], al
        jmp .next
.parsed:
        cmp byte [src_count], 0
        je .too_few
        cmp byte [copy_join], 0         ; one wildcard source into one file joins them too
        jne .joined
        cmp word [dest_at], 0
        je .defaults
        mov si, [src_at]
        call has_wildcards
        jz .defaults
        mov si, [dest_at]
        call has_wildcards
        jnz .defaults
        call dest_is_directory
        jnc .defaults
        mov byte [copy_join], 1
.joined:
.defaults:
        clc
        ret
.too_few:
.too_many:
        mov si, m_parameters
.refuse:
        call say
        stc
        ret

; dest_is_directory - whether the destination names a directory (a drive alone, a name that
; ends in a backslash, the root, or a directory that is there), its full path in dest_full.
; Out: CF clear when it does. Keeps nothing but segments.
dest_is_directory:
        mov si, [dest_at]
        mov di, dest_full
        call qualify
        jc .no
        mov si, [dest_at]
        call name_part
        cmp byte [di], 0
        je .yes                         ; "D:" or "DIR\"
        mov di, dest_full
        call str_len
        cmp cx, 3
        je .yes
        mov dx, dest_full
        mov ax, 4300h
        int 21h
        jc .no
        test cl, 10h
        jz .no
.yes:
        clc
        ret
.no:
        stc
        ret

; copy_destination - how each source's destination name is made (dest_kind): 'D' into a
; directory (dest_full), 'W' by the wildcard name dest_pattern in its directory, 'F' one name;
; no destination is the current directory.
; Out: CF set when the destination's drive is not there (said so). Keeps nothing but segments.
copy_destination:
        cmp word [dest_at], 0
        jne .given
        mov word [dest_at], s_empty
        mov byte [dest_implied], 1
        jmp .check
.given:
        mov byte [dest_implied], 0
.check:
        mov si, [dest_at]
        mov di, dest_full
        call qualify
        jnc .kind
        mov si, m_bad_drive
        call say
        stc
        ret
.kind:
        call dest_is_directory
        jc .not_directory
        mov byte [dest_kind], 'D'
        mov di, dest_full
        call str_len
        add di, cx
        cmp byte [di - 1], '\'
        je .done
        mov word [di], '\'
        jmp .done
.not_directory:
        mov byte [dest_kind], 'F'
        mov si, [dest_at]
        call has_wildcards
        jz .done
        mov byte [dest_kind], 'W'
        mov si, dest_full
        call name_part
        mov si, di
        push di
        mov di, dest_pattern
        mov cx, 12
        call str_copy
        pop di
        mov byte [di], 0                ; dest_full: the directory, with its backslash
.done:
        clc
        ret

; dest_for - the destination's name for a source file named SI (no path) into new_name.
; In: SI. Keeps nothing but segments.
dest_for:
        push si
        mov si, dest_full
        mov di, new_name
        mov cx, 127
        call str_copy
        pop si
        cmp byte [dest_kind], 'F'
        je .done
        cmp byte [dest_kind], 'W'
        je .pattern
        mov cx, new_name + 127
        sub cx, di
        jmp str_copy
.pattern:
        mov bx, dest_pattern
        push di
        mov di, cell_text
        call map_name
        pop di
        mov si, cell_text
        mov cx, new_name + 127
        sub cx, di
        jmp str_copy
.done:
        ret

; source_files - begins going through source number AL: a wildcard name or a directory is
; searched (its files in turn from source_next), any other name is taken as it is.
; In: AL. Out: CF set when there is nothing (said so); src_name the file's path, src_short its
; name without the path; src_listed set when it was found by a search. Keeps nothing but
; segments.
source_files:
        xor ah, ah
        mov di, ax
        shl di, 1
        mov si, [src_at + di]
        mov [src_word], si
        mov byte [src_listed], 0
        call has_wildcards
        jnz .search
        mov dx, si
        mov ax, 4300h
        int 21h
        jc .no_file
        test cl, 10h
        jnz .search
        jmp .as_is
.no_file:
        mov dx, si
        mov ax, 3D00h                   ; not a file's name: a device's, or nothing there
        int 21h
        jc .not_found
        mov bx, ax
        mov ah, 3Eh
        int 21h
.as_is:
        mov si, [src_word]
        mov di, src_name
        mov cx, 127
        call str_copy
        mov si, src_name
        call name_part
        mov [src_short], di
        clc
        ret
.search:
        mov byte [src_listed], 1
        mov si, [src_word]
        call search_parts
        jc .none
        mov cx, 0
        call find_first
        jc .not_found
        jmp source_found
.not_found:
        cmp byte [copy_concat], 0
        jne .none                       ; joining with +, DOS passes over a source that is not there
        mov si, [src_word]
        call copy_not_found
.none:
        stc
        ret

; copy_not_found - "File not found" for the source named SI, as DOS's COPY of the version says
; it: "NAME File not found" on standard output under DOS 2 and 3, "File not found - NAME" on
; standard error from DOS 4, the name as COPY read it (copy_typed).
; In: SI. Keeps nothing but segments.
copy_not_found:
        call copy_typed
        mov ah, 30h                     ; AL: DOS's major version
        int 21h
        cmp al, 4
        jae .after
        mov si, shown_name
        call out_z
        mov al, ' '
        call out_char
        mov si, m_not_found
        jmp out_z
.after:
        mov si, m_not_found_dash
        call say
        mov si, shown_name
        call say
        mov si, s_crlf
        jmp say

; copy_typed - a name as DOS's COPY reads it from its command line, which is how it shows it:
; in upper case, a * as the ?s it stands for (to 8 characters in the name, 3 in the extension),
; the current drive before a name that starts at the root.
; In: SI the name. Out: shown_name, ASCIIZ (at most 127 characters). Keeps nothing but segments.
copy_typed:
        mov di, shown_name
        mov cx, 127                     ; CX: room left
        cmp byte [si], '\'
        jne .parts
        mov ah, 19h
        int 21h
        add al, 'A'
        mov ah, ':'
        stosw
        sub cx, 2
.parts:
        xor bx, bx                      ; BL: characters of this part, BH: its limit less 8
.next:
        lodsb
        or al, al
        jz .done
        cmp al, '*'
        je .star
        cmp al, '\'
        je .element
        cmp al, ':'
        je .element
        cmp al, '.'
        jne .char
        mov bx, 0FB00h                  ; the extension: 3 characters
        jmp .put
.element:
        xor bx, bx
        jmp .put
.char:
        call upcase
        inc bl
.put:
        jcxz .done
        stosb
        dec cx
        jmp .next
.star:
        mov al, 8
        add al, bh                      ; the part's limit
        sub al, bl
        jg .count
        mov al, 1                       ; past it already: one ? as typed
.count:
        mov dl, al
        mov al, '?'
.fill:
        jcxz .done
        stosb
        dec cx
        inc bl
        dec dl
        jnz .fill
        jmp .next
.done:
        mov byte [di], 0
        ret

; source_next - the next file of a searched source.
; Out: CF set when there are no more. Keeps nothing but segments.
source_next:
        cmp byte [src_listed], 0
        je .none
        call find_next
        jnc source_found
.none:
        stc
        ret

; source_found - the file the search found as src_name and src_short.
; Keeps nothing but segments.
source_found:
        call found_path
        mov si, found_name
        mov di, src_name
        mov cx, 127
        call str_copy
        mov si, src_name
        call name_part
        mov [src_short], di
        clc
        ret

; same_file - whether src_name and new_name are one file.
; Out: ZF set when they are. Keeps nothing but segments.
same_file:
        mov si, src_name
        mov di, q_one
        call qualify
        jc .differ
        mov si, new_name
        mov di, q_two
        call qualify
        jc .differ
        mov si, q_one
        mov di, q_two
        jmp str_same
.differ:
        or al, 1
        ret

; show_source - writes the source's name when it was found by a search or is joined to others
; with +, as DOS's COPY does: the directory as the command gave it (as COPY read it:
; copy_typed) and the name found.
; Keeps nothing but segments.
show_source:
        cmp byte [src_listed], 0
        jne .show
        cmp byte [copy_concat], 0
        je .done
.show:
        mov si, [src_word]
        call copy_typed
        mov si, shown_name
        call name_part
        mov byte [di], 0
        call out_z
        mov si, [src_short]
        mov di, shown_name
        mov cx, 12
        call str_copy
        mov si, shown_name
        call str_upper
        call out_line
.done:
        ret

; copy_each - copies each file of the one source to its destination.
; Keeps nothing but segments.
copy_each:
        mov al, [src_mode]
        mov [src_mode_now], al
        mov al, 0
        call source_files
        jc .done
.file:
        cmp byte [broken], 0
        jne .done
        call show_source
        mov si, [src_short]
        call dest_for
        call same_file
        jne .copy
        mov si, m_onto_itself
        call say_copy
        jmp .next
.copy:
        call copy_file
        cmp byte [copy_stop], 0
        jne .done
.next:
        call source_next
        jnc .file
.done:
        ret

; copy_file - src_name to new_name with its date and time when both are files.
; Keeps nothing but segments.
copy_file:
        mov dx, src_name
        mov ax, 3D00h
        int 21h
        jnc .opened
        mov si, [src_word]
        jmp copy_not_found
.opened:
        mov [src_handle], ax
        call source_mode
        mov dx, new_name
        xor cx, cx
        mov ah, 3Ch
        int 21h
        jnc .created
        call close_source
        mov si, m_create
        jmp say_copy
.created:
        mov [dest_handle], ax
        mov al, [src_mode_now]
        call transfer
        jc .full
        mov al, [dest_mode]
        or al, al
        jnz .dest_mode
        mov al, 'B'                     ; a plain copy writes no ^Z of its own
.dest_mode:
        call end_mark
        jc .full
        call keep_stamp
        call close_dest
        call close_source
        inc word [copy_count]
        ret
.full:
        jmp disk_full

; keep_stamp - gives the destination the source's date and time, when both are files.
; Keeps nothing but segments.
keep_stamp:
        mov bx, [src_handle]
        call is_device
        jnz .done
        mov bx, [dest_handle]
        call is_device
        jnz .done
        mov bx, [src_handle]
        mov ax, 5700h
        int 21h
        jc .done
        mov bx, [dest_handle]
        mov ax, 5701h
        int 21h
.done:
        ret

; is_device - whether handle BX is a device.
; In: BX. Out: ZF clear when it is. Keeps BX.
is_device:
        mov ax, 4400h
        int 21h
        jc .file
        test dl, 80h
        ret
.file:
        cmp al, al
        ret

; source_mode - the source's mode when no switch gave one: /A for a device, else what the
; kind of copy has (copy_default).
; Keeps nothing but segments.
source_mode:
        cmp byte [src_mode_now], 0
        jne .done
        mov al, 'B'
        cmp byte [copy_join], 0
        je .kind
        mov al, 'A'
.kind:
        mov [src_mode_now], al
        mov bx, [src_handle]
        call is_device
        jz .done
        mov byte [src_mode_now], 'A'
.done:
        ret

; end_mark - writes a ^Z after the destination in mode /A.
; In: AL (the destination's mode). Out: CF set when the disk is full. Keeps nothing but segments.
end_mark:
        cmp al, 'A'
        jne .done
        mov byte [char_out], 1Ah
        mov dx, char_out
        mov cx, 1
        mov bx, [dest_handle]
        mov ah, 40h
        int 21h
        jc .full
        cmp ax, 1
        jne .full
.done:
        clc
        ret
.full:
        stc
        ret

; transfer - copies from src_handle to dest_handle: in mode /A up to the first ^Z, in /B all.
; In: AL (the mode). Out: CF set when the disk took less than was written. Keeps nothing but
; segments.
transfer:
        mov [transfer_mode], al
.chunk:
        cmp byte [broken], 0
        jne .done
        mov bx, [src_handle]
        mov dx, copy_buffer
        mov cx, kCopyBuffer
        mov ah, 3Fh
        int 21h
        jc .done
        or ax, ax
        jz .done
        mov cx, ax
        mov byte [transfer_end], 0
        cmp byte [transfer_mode], 'A'
        jne .write
        mov di, copy_buffer
        mov al, 1Ah
        push cx
        repne scasb
        pop cx
        jne .write
        mov cx, di
        sub cx, copy_buffer + 1
        mov byte [transfer_end], 1
.write:
        jcxz .written
        mov bx, [dest_handle]
        mov dx, copy_buffer
        mov ah, 40h
        push cx
        int 21h
        pop cx
        jc .full
        cmp ax, cx
        jb .full
.written:
        cmp byte [transfer_end], 0
        je .chunk
.done:
        clc
        ret
.full:
        stc
        ret

; disk_full - "Insufficient disk space": the destination is closed and deleted, COPY stops.
; Keeps nothing but segments.
disk_full:
        call close_dest
        call close_source
        mov dx, new_name
        mov ah, 41h
        int 21h
        mov byte [copy_stop], 1
        mov si, m_disk_full
        jmp say_copy

; close_source, close_dest - close the handle of that side, once.
; Keeps nothing but segments.
close_source:
        mov bx, 0FFFFh
        xchg bx, [src_handle]
        jmp close_handle
close_dest:
        mov bx, 0FFFFh
        xchg bx, [dest_handle]
        ; fall through
close_handle:
        cmp bx, 0FFFFh
        je .done
        mov ah, 3Eh
        int 21h
.done:
        ret

; copy_joined - the sources one after another into one destination, in mode /A unless a
; switch says otherwise: the destination ends with a ^Z. Without a destination the first
; source is the destination, the others go on after it.
; Keeps nothing but segments.
copy_joined:
        mov word [src_handle], 0FFFFh
        mov word [dest_handle], 0FFFFh
        mov byte [joined_any], 0
        mov byte [first_source], 0
        cmp byte [dest_implied], 0
        je .destination
        mov si, [src_at]                ; COPY A+B: onto A
        call has_wildcards
        jnz .destination_dir
        mov si, [src_at]
        mov di, new_name
        mov cx, 127
        call str_copy
        call append_open
        jc .done
        mov byte [first_source], 1
        mov si, [src_at]                ; shown as the sources joined to it are
        mov [src_word], si
        mov byte [src_listed], 0
        call name_part
        mov [src_short], di
        call show_source
        jmp .sources
.destination_dir:
        mov si, [src_at]                ; the first name found, into the current directory
.destination:
        mov si, [src_at]
        call name_part
        mov si, di
        call dest_for
        mov dx, new_name
        xor cx, cx
        mov ah, 3Ch
        int 21h
        jnc .created
        mov si, m_create
        jmp say_copy
.created:
        mov [dest_handle], ax
.sources:
        mov si, new_name
        mov di, q_two
        call qualify
        mov byte [src_index], 0
        mov al, [first_source]
        mov [src_index], al
.source:
        mov al, [src_index]
        cmp al, [src_count]
        jae .end
        xor ah, ah
        mov di, ax
        mov al, [src_mode + di]
        or al, al
        jnz .mode
        mov al, [copy_switch]           ; the last switch holds for names before any
.mode:
        mov [src_mode_now], al
        mov al, [src_index]
        call source_files
        jc .next_source
.file:
        cmp byte [broken], 0
        jne .end
        call show_source
        mov si, src_name
        mov di, q_one
        call qualify
        mov si, q_one
        mov di, q_two
        call str_same
        jne .join
        mov si, m_lost
        call say_copy
        jmp .next_file
.join:
        mov dx, src_name
        mov ax, 3D00h
        int 21h
        jc .next_file
        mov [src_handle], ax
        push word [src_mode_now]
        call source_mode
        mov al, [src_mode_now]
        call transfer
        pop ax
        mov [src_mode_now], al
        jc .full
        call close_source
        mov byte [joined_any], 1
.next_file:
        call source_next
        jnc .file
.next_source:
        inc byte [src_index]
        jmp .source
.end:
        mov al, [dest_mode]
        or al, al
        jnz .end_mode
        mov al, [copy_switch]
        or al, al
        jnz .end_mode
        mov al, 'A'
.end_mode:
        call end_mark
        jc .full
        mov bx, [dest_handle]           ; the file ends here (joined onto A, it may have been longer)
        xor cx, cx
        mov ah, 40h
        int 21h
        call close_dest
        cmp byte [joined_any], 0
        jne .one
        cmp byte [first_source], 0
        jne .one
        mov dx, new_name                ; nothing was joined: no file is made
        mov ah, 41h
        int 21h
        ret
.one:
        mov word [copy_count], 1
.done:
        ret
.full:
        jmp disk_full

; append_open - opens new_name to go on after its end (in mode /A, after its text: at its
; first ^Z).
; Out: CF set when it is not there (said so). Keeps nothing but segments.
append_open:
        mov dx, new_name
        mov ax, 3D02h
        int 21h
        jnc .opened
        mov si, [src_at]
        call copy_not_found
        stc
        ret
.opened:
        mov [dest_handle], ax
        mov al, [src_mode]
        or al, al
        jnz .mode
        mov al, 'A'
.mode:
        cmp al, 'A'
        jne .at_end
        xor si, si                      ; SI:DI: the position of the chunk read next
        xor di, di
.chunk:
        mov bx, [dest_handle]
        mov dx, copy_buffer
        mov cx, kCopyBuffer
        mov ah, 3Fh
        int 21h
        jc .at_end
        or ax, ax
        jz .at_end
        mov cx, ax
        push di
        mov di, copy_buffer
        mov al, 1Ah
        push cx
        repne scasb
        pop ax
        mov dx, di
        pop di
        jne .on
        sub dx, copy_buffer + 1         ; the ^Z's position: the text ends there
        add di, dx
        adc si, 0
        mov cx, si
        mov dx, di
        mov bx, [dest_handle]
        mov ax, 4200h
        int 21h
        clc
        ret
.on:
        add di, ax
        adc si, 0
        jmp .chunk
.at_end:
        mov bx, [dest_handle]
        xor cx, cx
        xor dx, dx
        mov ax, 4202h
        int 21h
        clc
        ret
