; Divides by zero, then runs opcodes outside the 8086's documented set.
bits 16
cpu 8086
org 100h
        xor cx, cx
        mov ax, 1
        div cx
        db 0D6h, 0Fh, 0F1h, 0Fh, 0FFh, 0FFh, 0C8h, 0C9h
        int 20h
