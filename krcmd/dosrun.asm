; DOSRUN.COM, krcmd's helper inside DOSBox. It runs the program RUN.DAT names with the command
; tail RUN.DAT holds, byte for byte (DOSBox's own shell would expand % and respace the tail),
; then writes into RESULT.DAT how the program ended and the text screen it left. The files lie
; in the root of the drive whose letter is this helper's command tail. Right before the
; program starts it makes READY.DAT there, by which the shell knows that keys may go.
; While the program runs, a wait for a key halts the CPU until the next interrupt, as DOS idle
; utilities do, so that the emulator sleeps instead of running the BIOS's busy loop.
;
; RUN.DAT:    the program's path, NUL; the directory to make current first (its drive is
;             current already), NUL; the tail's length; the tail; CR.
; SCREEN.DAT: where there is one, the 80 x 25 screen the program starts on: the cells, then
;             the cursor's row and column and 1 where attribute bit 7 blinks, 0 where it
;             brightens the background.
; RESULT.DAT: 16 bytes, then the screen's cells (character, attribute) row by row:
;   0  0 the program ran, 1 DOS refused to start it, 2 DOS refused the directory
;   1  its exit code, or DOS's error code      2  how it ended (INT 21h/4Dh's AH)
;   3  video mode  4 columns  5 rows  6 cursor row  7 cursor column
;   8  cursor start line (bit 5: hidden)  9 cursor end line
;  10  the mode control register as the BIOS keeps it (bit 5: blinking, not bright, colours)
        cpu 8086
        org 100h

        mov sp, stack_top
        mov bx, (stack_top - $$ + 100h + 15) / 16
        mov ah, 4Ah             ; keep only this program's memory: the rest is the program's
        int 21h

        mov si, 81h             ; our tail: the drive of the two files
.skip:  lodsb
        cmp al, ' '
        je .skip
        mov [run_name], al
        mov [result_name], al
        mov [screen_name], al
        mov [ready_name], al

        mov ax, 3D00h
        mov dx, run_name
        int 21h
        jc .bad
        mov bx, ax
        mov ah, 3Fh
        mov cx, params_end - params
        mov dx, params
        int 21h
        pushf
        mov ah, 3Eh
        int 21h
        popf
        jc .bad

        mov di, params          ; the directory follows the path's NUL, the tail its own
        mov cx, params_end - params
        xor al, al
        repne scasb
        mov dx, di
        repne scasb
        mov [block_tail], di
        mov [block_tail + 2], cs

        mov bx, dx              ; a directory that cannot be entered stops the run
        cmp byte [bx], 0
        je .fcbs
        mov ah, 3Bh
        int 21h
        jnc .fcbs
        mov byte [header], 2
        mov [header + 1], al
        jmp .screen

.fcbs:  mov si, [block_tail]    ; the two file control blocks, parsed from the tail as DOS does
        inc si
        mov di, fcb1
        mov ax, 2901h
        int 21h
        mov di, fcb2
        mov ax, 2901h
        int 21h

        mov ax, cs
        mov [block_fcb1 + 2], ax
        mov [block_fcb2 + 2], ax
        mov es, ax

        mov ax, 3D00h           ; the screen the program before left, where krcmd gives it
        mov dx, screen_name
        int 21h
        jc .exec
        mov bx, ax
        push ds
        mov ax, 0B800h
        mov ds, ax
        xor dx, dx
        mov cx, 80 * 25 * 2
        mov ah, 3Fh
        int 21h
        pop ds
        mov ah, 3Fh
        mov cx, 3
        mov dx, screen_tail
        int 21h
        mov ah, 3Eh
        int 21h
        mov ah, 02h
        xor bh, bh
        mov dh, [screen_tail]
        mov dl, [screen_tail + 1]
        int 10h
        cmp byte [screen_tail + 2], 0
        jne .exec
        mov ax, 1003h           ; bit 7 a bright background, as it was
        xor bl, bl
        int 10h

.exec:  mov ax, 3509h          ; Ctrl+Break, while the program runs (see int9)
        int 21h
        mov [old_int9], bx
        mov [old_int9 + 2], es
        mov ax, 2509h
        mov dx, int9
        int 21h
        mov ax, 3516h           ; the waits for a key, likewise (see int16)
        int 21h
        mov [old_int16], bx
        mov [old_int16 + 2], es
        mov ax, 2516h
        mov dx, int16
        int 21h
        mov ah, 3Ch             ; keys may come now
        xor cx, cx
        mov dx, ready_name
        int 21h
        jc .go
        mov bx, ax
        mov ah, 3Eh
        int 21h
.go:    push cs
        pop es
        mov bx, block
        mov dx, params
        mov [saved_sp], sp
        mov ax, 4B00h
        int 21h
        cli                     ; DOS 2 keeps no registers across EXEC
        mov bx, cs
        mov ss, bx
        mov sp, [cs:saved_sp]
        sti
        mov ds, bx
        mov es, bx
        pushf
        push ax
        push ds
        mov ax, 2509h
        lds dx, [old_int9]
        int 21h
        mov ax, 2516h
        lds dx, [cs:old_int16]
        int 21h
        pop ds
        pop ax
        popf
        jnc .ran
        mov byte [header], 1
        mov [header + 1], al
        jmp .screen
.bad:   mov ax, 4CFFh
        int 21h

.ran:   mov ah, 4Dh
        int 21h
        mov [header + 1], ax

.screen:
        mov ax, 2523h           ; a Ctrl+C from now on does not end this helper
        mov dx, ignore
        int 21h

        mov ah, 0Fh
        int 10h
        and al, 7Fh
        cmp al, 3
        jbe .text
        cmp al, 7
        je .text
        mov ax, 0003h           ; a graphics mode: DOS's prompt would come back in text mode
        int 10h
        mov ah, 0Fh
        int 10h
.text:  mov [header + 3], al
        mov [header + 4], ah
        mov [page], bh
        push ds
        mov ax, 40h
        mov ds, ax
        mov dl, [84h]           ; rows less one; no EGA BIOS keeps it at 0
        mov cl, [65h]
        mov si, [4Eh]           ; where the page starts
        pop ds
        test dl, dl
        jnz .rows
        mov dl, 24
.rows:  inc dl
        mov [header + 5], dl
        mov [header + 10], cl
        mov [page_start], si
        mov ah, 03h
        mov bh, [page]
        int 10h
        mov [header + 6], dh
        mov [header + 7], dl
        mov [header + 8], ch
        mov [header + 9], cl

        mov ah, 3Ch
        xor cx, cx
        mov dx, result_name
        int 21h
        jc .end
        mov bx, ax
        mov ah, 40h
        mov cx, 16
        mov dx, header
        int 21h
        mov al, [header + 4]    ; columns x rows x 2 bytes from the page's start
        mul byte [header + 5]
        shl ax, 1
        mov cx, ax
        mov dx, 0B800h
        cmp byte [header + 3], 7
        jne .colour
        mov dx, 0B000h
.colour:
        mov si, [page_start]
        push ds
        mov ds, dx
        mov dx, si
        mov ah, 40h
        int 21h
        pop ds
        mov ah, 3Eh
        int 21h
.end:   mov ax, 4C00h
        int 21h

ignore: iret

; DOSBox 0.74 gives Ctrl+Break as the Pause key's codes (E1 1D 45) with Ctrl held, and its
; BIOS then does nothing. This keyboard hook does what a PC's BIOS does for Ctrl+Break: the
; keyboard buffer emptied but for a zero key, the break flag at 40:71 set, INT 1Bh called.
int9:   push ax
        in al, 60h              ; the BIOS's own handler reads it again
        cmp al, 0E1h
        jne .after
        mov byte [cs:pausing], 1
        jmp .chain
.after: cmp byte [cs:pausing], 1
        jne .last
        mov byte [cs:pausing], 2
        jmp .chain
.last:  cmp byte [cs:pausing], 2
        mov byte [cs:pausing], 0
        jne .chain
        cmp al, 45h             ; pressed, not released
        jne .chain
        push ds
        push bx
        mov bx, 40h
        mov ds, bx
        test byte [17h], 04h    ; Ctrl
        jz .pause
        and byte [96h], 0FEh    ; the E1 the BIOS has seen leads nowhere now
        or byte [71h], 80h
        mov bx, [80h]
        mov word [bx], 0
        mov [1Ah], bx
        add bx, 2
        mov [1Ch], bx
        mov al, 20h
        out 20h, al
        int 1Bh
        pop bx
        pop ds
        pop ax
        iret
.pause: pop bx
        pop ds
.chain: pop ax
        jmp far [cs:old_int9]

; The BIOS's keyboard service, idle while no key is there: a read (00h, 10h) halts until the
; next interrupt and looks again, a look (01h, 11h) that finds none halts once before it looks
; again and reports, so that a program polling for a key lets the emulator sleep meanwhile.
int16:  cmp ah, 00h
        je .wait
        cmp ah, 10h
        je .wait
        cmp ah, 01h
        je .peek
        cmp ah, 11h
        je .peek
        jmp far [cs:old_int16]
.wait:  push ax
        inc ah                  ; 00h looks with 01h, 10h with 11h
        pushf
        call far [cs:old_int16]
        pop ax
        jnz .read
        sti
        hlt
        jmp .wait
.read:  jmp far [cs:old_int16]
.peek:  pushf
        call far [cs:old_int16]
        jnz .seen
        sti
        hlt
        pushf
        call far [cs:old_int16]
.seen:  retf 2                  ; with the flags the BIOS's answer left

run_name        db "?:\RUN.DAT", 0
result_name     db "?:\RESULT.DAT", 0
screen_name     db "?:\SCREEN.DAT", 0
ready_name      db "?:\READY.DAT", 0
screen_tail     db 0, 0, 0      ; cursor row and column, blinking
block           dw 0            ; the environment: a copy of ours
block_tail      dw 0, 0
block_fcb1      dw fcb1, 0
block_fcb2      dw fcb2, 0
saved_sp        dw 0
old_int9        dw 0, 0
old_int16       dw 0, 0
pausing         db 0            ; how far a Pause key's codes have come
page            db 0
page_start      dw 0
header          times 16 db 0
fcb1            times 37 db 0
fcb2            times 37 db 0
params          times 80 + 130 + 31 db 0
params_end:
                times 256 db 0
stack_top:
