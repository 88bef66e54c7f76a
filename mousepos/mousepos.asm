; MOUSEPOS - shows the mouse position in the top left corner until both buttons are held down.
;
; Without a mouse driver it says so and ends with status 1, leaving the screen alone. Otherwise it
; blanks the 80x25 text screen, writes the instruction on row 0 from column 45, shows the pointer
; and polls the driver as fast as it can: each pass places the cursor at the top left and writes
; "X = ...  Y = ..." there. When a pass finds the left and the right button both down it hides the
; pointer, blanks the screen, writes the farewell and ends with 0 (or 255 when the farewell's line
; output failed).
;
; Every BIOS and mouse-driver call goes through call_interrupt with the one register block,
; reg_block, as both input and output: each caller sets only the registers its service reads.
;
; Segments: code (the routines, the runtime), data (reg_block, the texts, the runtime's
; variables), bss (the runtime's output block) and a 1024-byte stack, the last two taking no room
; in the file.

bits 16
cpu 8086
[map all MOUSEPOS.map]

%include "exe.inc"
%include "dos.inc"

; Offsets of the words of a register block; the low byte of AX..DX is its L half, the high its H.
RB_AX               equ 0
RB_BX               equ 2
RB_CX               equ 4
RB_DX               equ 6
RB_SI               equ 8
RB_DI               equ 10
RB_CARRY            equ 12              ; 1 when the service returned with carry set, else 0

SCREEN_LAST_ROW     equ 24
SCREEN_LAST_COLUMN  equ 79
NORMAL_ATTRIBUTE    equ 07h             ; light grey on black
INSTRUCTION_COLUMN  equ 45
BUTTONS_LEFT_RIGHT  equ 3               ; bit 0 left, bit 1 right

; INTERRUPT_REG_BLOCK number - call_interrupt(number, reg_block, reg_block).
%macro INTERRUPT_REG_BLOCK 1
        mov ax, reg_block
        push ax                         ; out
        push ax                         ; in
        mov ax, %1
        push ax
        call call_interrupt
        add sp, 6
%endmacro

; MOUSE_CALL function - sets AX of reg_block to the driver function and calls interrupt 33h.
%macro MOUSE_CALL 1
        mov word [reg_ax], %1
        INTERRUPT_REG_BLOCK INT_MOUSE
%endmacro

; PLACE_CURSOR column, row - place_cursor(column, row).
%macro PLACE_CURSOR 2
        mov ax, %2
        push ax
        mov ax, %1
        push ax
        call place_cursor
        add sp, 4
%endmacro

CODE_SEGMENT

; main() - the mouse tracker. Out: AX = exit status: 1 without a mouse driver, else the result of
; the farewell's line output (0, or -1 which DOS gets as 255). Keeps BP, SI, DI, DS.
; SI holds the button state of the last pass.
main:
        push si
        mov ax, (DOS_GET_VECTOR << 8) | INT_MOUSE
        int INT_DOS
        mov ax, es
        or ax, bx
        jz .no_mouse                    ; 0000:0000: no driver, and nothing to call
        MOUSE_CALL MOUSE_RESET
        cmp word [reg_ax], 0
        jne .mouse
.no_mouse:
        mov ax, text_no_mouse
        push ax
        call write_formatted
        add sp, 2
        mov ax, 1
        jmp .end
.mouse:
        call blank_screen
        PLACE_CURSOR INSTRUCTION_COLUMN, 0
        mov ax, text_instruction
        push ax
        call write_line                 ; leaves the cursor at row 1, column 0
        add sp, 2
        MOUSE_CALL MOUSE_SHOW
.track:
        MOUSE_CALL MOUSE_STATUS
        mov si, [reg_bx]                ; copied out at once: place_cursor reuses the block
        and si, BUTTONS_LEFT_RIGHT
        push word [reg_dx]              ; vertical, then horizontal: pushed now as the
        push word [reg_cx]              ; arguments of the coordinate text below
        PLACE_CURSOR 0, 0
        mov ax, text_position
        push ax
        call write_formatted
        add sp, 6                       ; the format and both positions
        cmp si, BUTTONS_LEFT_RIGHT
        jne .track                      ; both bits needed; a middle button is ignored
        MOUSE_CALL MOUSE_HIDE
        call blank_screen
        PLACE_CURSOR 0, 0
        mov ax, text_farewell
        push ax
        call write_line                 ; its result is the exit status
        add sp, 2
.end:
        pop si
        ret

; call_interrupt(number, in, out) - raises software interrupt `number` (its low byte) with AX, BX,
; CX, DX, SI and DI taken from register block `in`, and stores them as the service returned them,
; and the carry word, into register block `out` (which may be `in`). DS and ES are the program's
; own; no flags are taken from the block.
; Out: AX = AX as the service left it. Keeps BP (which an old BIOS may destroy), SI, DI, DS.
call_interrupt:
        push bp
        mov bp, sp
        push si
        push di
        push ds
        mov al, [bp+4]
        mov [cs:interrupt_number], al   ; patched before the CALL that runs it, which empties
        mov bx, [bp+6]                  ; the prefetch queue
        mov ax, [bx+RB_AX]
        mov cx, [bx+RB_CX]
        mov dx, [bx+RB_DX]
        mov si, [bx+RB_SI]
        mov di, [bx+RB_DI]
        mov bx, [bx+RB_BX]
        push bp
        call interrupt_stub
        pop bp                          ; none of these pops and moves touches the carry flag
        pop ds
        push bx
        mov bx, [bp+8]                  ; the out block
        mov [bx+RB_AX], ax
        pop word [bx+RB_BX]
        mov [bx+RB_CX], cx
        mov [bx+RB_DX], dx
        mov [bx+RB_SI], si
        mov [bx+RB_DI], di
        sbb cx, cx                      ; CX = -1 with carry, else 0
        neg cx
        mov [bx+RB_CARRY], cx
        pop di
        pop si
        pop bp
        ret

; interrupt_stub - the interrupt instruction whose number call_interrupt patches in, and a return.
; Registers in and out are the service's.
interrupt_stub:
        db 0CDh                         ; INT imm8
interrupt_number:
        db 0
        ret

; blank_screen() - blanks rows 0 to 24, columns 0 to 79 in attribute 07h (BIOS 10h/06h with AL = 0).
; The cursor does not move. Keeps BP, SI, DI, DS.
blank_screen:
        mov word [reg_ax], (VIDEO_SCROLL_UP << 8) | 0
        mov byte [reg_bh], NORMAL_ATTRIBUTE
        mov word [reg_cx], 0000h        ; top row 0, left column 0
        mov byte [reg_dh], SCREEN_LAST_ROW
        mov byte [reg_dl], SCREEN_LAST_COLUMN
        INTERRUPT_REG_BLOCK INT_VIDEO
        ret

; place_cursor(column, row) - moves the cursor of page 0 to (row, column), each as its low byte
; (BIOS 10h/02h). Keeps BP, SI, DI, DS.
place_cursor:
        push bp
        mov bp, sp
        mov al, [bp+4]
        mov [reg_dl], al                ; column
        mov al, [bp+6]
        mov [reg_dh], al                ; row
        mov byte [reg_bh], 0            ; page 0
        mov byte [reg_ah], VIDEO_SET_CURSOR
        INTERRUPT_REG_BLOCK INT_VIDEO
        pop bp
        ret

DATA_SEGMENT

; reg_block - the program's one register block: seven words, AX BX CX DX SI DI and the carry word.
reg_block:
reg_ax:
reg_al:         db 0
reg_ah:         db 0
reg_bx:
reg_bl:         db 0
reg_bh:         db 0
reg_cx:
reg_cl:         db 0
reg_ch:         db 0
reg_dx:
reg_dl:         db 0
reg_dh:         db 0
reg_si:         dw 0
reg_di:         dw 0
reg_carry:      dw 0

text_no_mouse:      db LF, "Mouse not available", LF, 0
text_instruction:   db "Press Both Mouse Buttons To Exit", 0
text_position:      db "X = %3d  Y = %3d", 0
text_farewell:      db "Have a Mice Day!", 0

BSS_SEGMENT

STACK_SEGMENT 1024

%include "runtime.inc"
%include "format.inc"

EXE_END start
