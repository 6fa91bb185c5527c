; GIMP 3's Script-Fu under the names and shapes that session.scm calls, so
; that GIMP 3 runs the same session: this file follows session.scm, and
; its definitions take the place of GIMP 2.10's procedures, which session.scm
; looks up only when the calls (cases.scm) run. GIMP 3 renamed some
; procedures, returns arrays without their length, takes plug-ins' arguments
; by name, and stops the whole session at an error that is not caught.

(define (with-length items) (list (vector-length items) items))

(define gimp3-image-get-layers gimp-image-get-layers)
(define (gimp-image-get-layers image) (with-length (car (gimp3-image-get-layers image))))
(define (gimp-image-list) (with-length (car (gimp-get-images))))
(define (gimp-image-get-active-drawable image) (list (vector-ref (car (gimp3-image-get-layers image)) 0)))
(define (gimp-image-width image) (gimp-image-get-width image))
(define (gimp-image-height image) (gimp-image-get-height image))
(define (gimp-image-base-type image) (gimp-image-get-base-type image))
(define (gimp-drawable-offsets drawable) (gimp-drawable-get-offsets drawable))
(define (gimp-drawable-width drawable) (gimp-drawable-get-width drawable))
(define (gimp-drawable-height drawable) (gimp-drawable-get-height drawable))

; The colour table as bytes, R G B for each entry; none for an image that
; is not indexed.
(define (gimp-image-get-colormap image)
  (if (= (car (gimp-image-get-base-type image)) INDEXED)
      (let ((palette (car (gimp-image-get-palette image))))
        (let loop ((k (- (car (gimp-palette-get-color-count palette)) 1)) (bytes '()))
          (if (< k 0)
              (with-length (list->vector bytes))
              (loop (- k 1) (append (car (gimp-palette-get-entry-color palette k)) bytes)))))
      (with-length #())))

(define gimp3-file-load gimp-file-load)
(define (gimp-file-load run-mode file name) (gimp3-file-load run-mode file))
(define gimp3-layer-new gimp-layer-new)
(define (gimp-layer-new image width height type name opacity mode)
  (gimp3-layer-new image name width height type opacity mode))
; No parent is -1 in GIMP 3, where GIMP 2.10 took 0.
(define gimp3-image-insert-layer gimp-image-insert-layer)
(define (gimp-image-insert-layer image layer parent position) (gimp3-image-insert-layer image layer -1 position))
(define gimp3-load-thumb file-trn-load-thumb)
(define (file-trn-load-thumb file size) (gimp3-load-thumb #:file file #:thumb-size size))
(define (file-png-save2 run-mode image drawable file name . options) (gimp-file-save run-mode image file -1))

; Runs `call`; when it fails, prints the error as GIMP 2.10 does
; ("Procedure execution of PROCEDURE failed: MESSAGE") and goes on. GIMP 3.2
; prints no error of its own for a load that a script asked for.
(define (report-error call)
  (call/cc
   (lambda (return)
     (let ((hook *error-hook*))
       (set! *error-hook*
             (lambda (message . objects)
               (set! *error-hook* hook)
               (display (string-append "\n" message "\n"))
               (return #f)))
       (let ((result (call)))
         (set! *error-hook* hook)
         result)))))

(define gimp2-broken-case broken-case)
(define (broken-case name file) (report-error (lambda () (gimp2-broken-case name file))))
(define gimp2-broken-thumbnail-case broken-thumbnail-case)
(define (broken-thumbnail-case name file) (report-error (lambda () (gimp2-broken-thumbnail-case name file))))
