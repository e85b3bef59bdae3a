; A list door for DOS, for the test of the list beside a real emulator: adds
; entries the way a door written in BASIC does with PUT, each record to
; D:\VELDRIS.DAT and then to D:\VELDRIS.IBT. For every record and file:
; open in compatibility mode for reading and writing (created when missing),
; take the length (LSEEK to the end), wait, LSEEK to the record after the
; last whole one (length / 450 * 450), write the 450 bytes, close.
;
;   PUTDOOR <count> <wait in microseconds> <key prefix>
;
; Entry n (from 1) is keyed "<prefix> <n>". The record is the template below
; with the key in the key field and in the last of the five text lines. On
; the way out the program writes C:\PUTDOOR.OK (the count of entries added)
; or C:\PUTDOOR.ERR (the step that failed and DOS's error code), since an
; emulator's exit status says nothing of the program's.
;
; Assembled with nasm -f bin into a .COM.
        cpu     386
        bits    16
        org     100h

RECORD_SIZE     equ 450
KEY_OFFSET      equ 46
KEY_WIDTH       equ 60
LAST_LINE       equ 390

start:
        mov     si, 81h
        call    skip_spaces
        call    parse_number
        mov     [count], eax
        call    skip_spaces
        call    parse_number
        mov     [wait_us], eax
        call    skip_spaces
        mov     di, prefix
        xor     cx, cx
.prefix:
        lodsb
        cmp     al, 0Dh
        je      .prefix_done
        cmp     cx, KEY_WIDTH - 12
        jae     .prefix_done
        stosb
        inc     cx
        jmp     .prefix
.prefix_done:
        ; trailing blanks are no part of the prefix
.trim:
        jcxz    .trimmed
        cmp     byte [di - 1], ' '
        jne     .trimmed
        dec     di
        dec     cx
        jmp     .trim
.trimmed:
        mov     [prefix_len], cx
        mov     dword [number], 0

.next_entry:
        mov     eax, [number]
        cmp     eax, [count]
        jae     all_done
        inc     eax
        mov     [number], eax
        call    build_record
        mov     dx, list_name
        mov     byte [step], 'L'
        call    put_record
        jc      failed
        mov     dx, queue_name
        mov     byte [step], 'Q'
        call    put_record
        jc      failed
        jmp     .next_entry

all_done:
        ; C:\PUTDOOR.OK holds the count in decimal
        mov     di, report
        mov     eax, [number]
        call    decimal
        mov     dx, ok_name
        call    write_report
        mov     ax, 4C00h
        int     21h

failed:
        ; C:\PUTDOOR.ERR: "<file> <step> <error>", as "L 4 5"
        mov     [error], ax
        mov     di, report
        mov     al, [step]
        stosb
        mov     al, ' '
        stosb
        movzx   eax, byte [substep]
        call    decimal
        mov     al, ' '
        stosb
        movzx   eax, word [error]
        call    decimal
        mov     al, ' '
        stosb
        mov     eax, [number]
        call    decimal
        mov     dx, err_name
        call    write_report
        mov     ax, 4C01h
        int     21h

; Writes report..di to the file named at dx (created, cut to nothing).
write_report:
        mov     al, 0Dh
        stosb
        mov     al, 0Ah
        stosb
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      .out
        mov     bx, ax
        mov     cx, di
        sub     cx, report
        mov     dx, report
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
.out:
        ret

; The record of entry [number] in `record`: the template, the key put into
; the key field and the last text line.
build_record:
        mov     si, template
        mov     di, record
        mov     cx, RECORD_SIZE
        rep movsb
        mov     di, record + KEY_OFFSET
        call    put_key
        mov     di, record + LAST_LINE
        call    put_key
        ret

; The key "<prefix> <number>" at di.
put_key:
        mov     si, prefix
        mov     cx, [prefix_len]
        rep movsb
        mov     al, ' '
        stosb
        mov     eax, [number]
        call    decimal
        ret

; One PUT of `record` to the file named at dx. Carry set and ax the DOS
; error code when a step failed ([substep] says which).
put_record:
        mov     [name], dx
.open:
        mov     byte [substep], 1
        mov     dx, [name]
        mov     ax, 3D02h               ; open, compatibility mode, read/write
        int     21h
        jnc     .opened
        cmp     ax, 2                   ; not found: create it
        jne     .fail
        mov     byte [substep], 2
        mov     dx, [name]
        mov     ah, 5Bh                 ; create new (fails where it exists)
        xor     cx, cx
        int     21h
        jnc     .opened
        cmp     ax, 50h                 ; made meanwhile: open that one
        je      .open
        jmp     .fail
.opened:
        mov     [handle], ax
        mov     bx, ax
        mov     byte [substep], 3
        mov     ax, 4202h               ; LSEEK to the end: dx:ax the length
        xor     cx, cx
        xor     dx, dx
        int     21h
        jc      .fail_open
        push    dx
        push    ax
        pop     eax
        xor     edx, edx
        mov     ecx, RECORD_SIZE
        div     ecx
        mul     ecx
        mov     [position], eax
        mov     eax, [wait_us]
        test    eax, eax
        jz      .seek
        mov     byte [substep], 4
        mov     dx, ax                  ; cx:dx microseconds
        shr     eax, 16
        mov     cx, ax
        mov     ah, 86h
        int     15h
.seek:
        mov     byte [substep], 5
        mov     bx, [handle]
        mov     dx, [position]
        mov     cx, [position + 2]
        mov     ax, 4200h
        int     21h
        jc      .fail_open
        mov     byte [substep], 6
        mov     bx, [handle]
        mov     dx, record
        mov     cx, RECORD_SIZE
        mov     ah, 40h
        int     21h
        jc      .fail_open
        cmp     ax, RECORD_SIZE
        je      .close
        mov     ax, 1Dh                 ; write fault: a short write
        jmp     .fail_open
.close:
        mov     byte [substep], 7
        mov     bx, [handle]
        mov     ah, 3Eh
        int     21h
        jc      .fail
        clc
        ret
.fail_open:
        push    ax
        mov     bx, [handle]
        mov     ah, 3Eh
        int     21h
        pop     ax
.fail:
        stc
        ret

; Skips blanks at si.
skip_spaces:
        cmp     byte [si], ' '
        je      .skip
        cmp     byte [si], 9
        jne     .done
.skip:
        inc     si
        jmp     skip_spaces
.done:
        ret

; A decimal number at si into eax; si after it.
parse_number:
        xor     eax, eax
.digit:
        movzx   ebx, byte [si]
        sub     bl, '0'
        jb      .done
        cmp     bl, 9
        ja      .done
        imul    eax, eax, 10
        add     eax, ebx
        inc     si
        jmp     .digit
.done:
        ret

; eax in decimal at di; di after it.
decimal:
        mov     ecx, 10
        xor     bx, bx
.divide:
        xor     edx, edx
        div     ecx
        push    dx
        inc     bx
        test    eax, eax
        jnz     .divide
.digits:
        pop     ax
        add     al, '0'
        stosb
        dec     bx
        jnz     .digits
        ret

list_name       db 'D:\VELDRIS.DAT', 0
queue_name      db 'D:\VELDRIS.IBT', 0
ok_name         db 'C:\PUTDOOR.OK', 0
err_name        db 'C:\PUTDOOR.ERR', 0

; The record before its key goes in: textA, textB, byteC, the key field,
; textD, wordE, wordF, five text lines of 60 (the last one the key's).
template:
        db 'Put by the DOS door'
        times 35 - 19 db ' '
        db '555-0199  '
        db 'D'
        times KEY_WIDTH db ' '
        db 'DOS door sysop'
        times 40 - 14 db ' '
        dw 0
        dw 1
%rep 4
        db 'A record as a BASIC PUT writes it'
        times 60 - 33 db ' '
%endrep
        times 60 db ' '
template_end:
%if template_end - template != RECORD_SIZE
%error the record template is not 450 bytes
%endif

        align 4
count           dd 0
wait_us         dd 0
number          dd 0
position        dd 0
prefix_len      dw 0
handle          dw 0
name            dw 0
error           dw 0
step            db 0
substep         db 0
prefix          times KEY_WIDTH db 0
report          times 64 db 0
record          times RECORD_SIZE db 0
