; What the GIMP 3 session does with each case, as session.scm does in GIMP
; 2.10: the same calls (cases.scm) follow this file, and the results in
; OUT/CASE/ (manifest.txt, thumbnail.txt) and OUT/sheet.png have the same
; form, so the same checker reads them. Script-Fu in GIMP 3 names procedures
; differently, returns arrays without their length, takes plug-ins'
; arguments by name, and stops the session at an error that is not caught.

(define (write-words port . words)
  (for-each (lambda (word) (display word port) (display " " port)) words)
  (newline port))

(define (layer-list image) (vector->list (car (gimp-image-get-layers image))))

; The colour table as bytes, R G B for each entry; none for an image that
; is not indexed.
(define (colour-bytes image)
  (if (= (car (gimp-image-get-base-type image)) INDEXED)
      (let ((palette (car (gimp-image-get-palette image))))
        (let loop ((k (- (car (gimp-palette-get-color-count palette)) 1)) (bytes '()))
          (if (< k 0)
              bytes
              (loop (- k 1) (append (car (gimp-palette-get-entry-color palette k)) bytes)))))
      '()))

; manifest.txt: "image TYPE WIDTH HEIGHT LAYERS", "colours BYTES R G B R G B ...",
; then a line for each layer from the base up: "layer OPACITY X Y WIDTH HEIGHT
; ALPHA MASK VISIBLE MODE NAME", the name last as it may hold spaces.
(define (write-manifest image port)
  (let ((layers (layer-list image))
        (colours (colour-bytes image)))
    (write-words port "image" (car (gimp-image-get-base-type image)) (car (gimp-image-get-width image))
                 (car (gimp-image-get-height image)) (length layers))
    (display "colours " port)
    (display (length colours) port)
    (for-each (lambda (byte) (display " " port) (display byte port)) colours)
    (newline port)
    (for-each
     (lambda (layer)
       (let ((offsets (gimp-drawable-get-offsets layer)))
         (write-words port "layer" (car (gimp-layer-get-opacity layer))
                      (car offsets) (cadr offsets) (car (gimp-drawable-get-width layer))
                      (car (gimp-drawable-get-height layer)) (car (gimp-drawable-has-alpha layer))
                      (if (= (car (gimp-layer-get-mask layer)) -1) 0 1) (car (gimp-item-get-visible layer))
                      (car (gimp-layer-get-mode layer)) (car (gimp-item-get-name layer)))))
     (reverse layers))))

; OUT/sheet.png: every drawable of every case in one image, laid out as
; session.scm lays it out.
(define sheet (car (gimp-image-new 1 1 RGB)))
(define sheet-top 0)

(define (place drawable left top)
  (let ((layer (car (gimp-layer-new-from-drawable drawable sheet))))
    (gimp-image-insert-layer sheet layer -1 -1)
    (if (not (= (car (gimp-layer-get-mask layer)) -1)) (gimp-layer-remove-mask layer MASK-DISCARD))
    (gimp-layer-set-offsets layer left top)))

(define (place-cells image file thumbnail-size dir)
  (let ((width (car (gimp-image-get-width image)))
        (height (car (gimp-image-get-height image))))
    (let loop ((layers (reverse (layer-list image))) (left width))
      (if (pair? layers)
          (let ((mask (car (gimp-layer-get-mask (car layers)))))
            (place (car layers) left sheet-top)
            (if (not (= mask -1)) (place mask left (+ sheet-top height)))
            (loop (cdr layers) (+ left width)))))
    (if thumbnail-size
        (let* ((result (file-trn-load-thumb #:file file #:thumb-size thumbnail-size))
               (preview (car result))
               (port (open-output-file (string-append dir "/thumbnail.txt"))))
          (write-words port "thumbnail" (car (gimp-image-get-width preview)) (car (gimp-image-get-height preview))
                       (cadr result) (caddr result) (cadddr result) (car (cddddr result)))
          (close-output-port port)
          (place (car (layer-list preview)) 0 (+ sheet-top height))
          (gimp-image-delete preview)))
    (place (car (gimp-image-flatten image)) 0 sheet-top)
    (set! sheet-top (+ sheet-top (* 2 height)))))

(define (save-sheet file)
  (gimp-image-resize-to-layers sheet)
  (let ((ground (car (gimp-layer-new sheet "ground" (car (gimp-image-get-width sheet))
                                     (car (gimp-image-get-height sheet)) RGBA-IMAGE 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer sheet ground -1 -1)
    (gimp-image-lower-item-to-bottom sheet ground))
  (gimp-image-merge-visible-layers sheet CLIP-TO-BOTTOM-LAYER)
  (gimp-file-save RUN-NONINTERACTIVE sheet file -1))

(define (image-count) (vector-length (car (gimp-get-images))))

(define (open-case dir file thumbnail-size)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE file)))
         (port (open-output-file (string-append dir "/manifest.txt"))))
    (write-manifest image port)
    (write-words port "sheet" sheet-top)
    (close-output-port port)
    (place-cells image file thumbnail-size dir)
    (gimp-image-delete image)))

; Runs `call`; when it fails, prints the error as GIMP 2.10's session does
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

; A picture GIMP must refuse: the markers around the load let the checker find
; the error for it, and how many images there are before and after it.
(define (broken-case name file)
  (display (string-append "\n@@ images before " name " " (number->string (image-count)) "\n"))
  (display (string-append "\n@@ broken " name "\n"))
  (report-error (lambda () (gimp-file-load RUN-NONINTERACTIVE file))))

(define (broken-thumbnail-case name file)
  (display (string-append "\n@@ broken thumbnail " name "\n"))
  (report-error (lambda () (file-trn-load-thumb #:file file #:thumb-size 128))))

(define (after-broken-case name)
  (display (string-append "\n@@ images after " name " " (number->string (image-count)) "\n")))

